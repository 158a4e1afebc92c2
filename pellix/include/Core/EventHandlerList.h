#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

namespace Pellix::Core {

// Observers are plain pointers: a publisher never owns or counts them.
template<class Observer>
class EventPublisher {
public:
    virtual void RegisterEventHandler(Observer* handler) = 0;
    virtual void UnregisterEventHandler(Observer* handler) = 0;
    virtual ~EventPublisher() = default;
};

// Runs each task at once on the notifying thread.
struct SyncExecutePolicy {
    static void Execute(const std::function<void()>& task) { task(); }
};

// Observers in registration order. m_handlersMutex guards the vector only and is never held while an
// observer runs; m_performMutex serialises whole passes. Both are recursive so that an observer may
// register, unregister or start a nested pass on the same list from its callback.
template<class Observer, class Policy = SyncExecutePolicy>
class EventHandlerList : public virtual EventPublisher<Observer> {
public:
    EventHandlerList() = default;
    EventHandlerList(const EventHandlerList&) = delete;
    EventHandlerList& operator=(const EventHandlerList&) = delete;
    ~EventHandlerList() override = default;

    void RegisterEventHandler(Observer* handler) override
    {
        if (handler == nullptr) {
            return;
        }
        const std::lock_guard<std::recursive_mutex> lock(m_handlersMutex);
        if (std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end()) {
            m_handlers.push_back(handler);
        }
    }

    void UnregisterEventHandler(Observer* handler) override
    {
        if (handler == nullptr) {
            return;
        }
        const std::lock_guard<std::recursive_mutex> lock(m_handlersMutex);
        const auto found = std::find(m_handlers.begin(), m_handlers.end(), handler);
        if (found != m_handlers.end()) {
            m_handlers.erase(found);
        }
    }

    // Calls f(observer) for every observer registered when the pass starts, in registration order. An
    // exception from an observer ends the pass and reaches the caller.
    template<class F>
    void PerformForEachEventHandler(F&& f)
    {
        std::vector<Observer*> snapshot;
        {
            const std::lock_guard<std::recursive_mutex> lock(m_handlersMutex);
            snapshot = m_handlers;
        }
        const std::lock_guard<std::recursive_mutex> pass(m_performMutex);
        for (Observer* handler : snapshot) {
            Policy::Execute(std::function<void()>([&f, handler] { f(handler); }));
        }
    }

    // Returns once no pass runs on another thread (a pass on the calling thread does not block it).
    void WaitForRunningPass()
    {
        const std::lock_guard<std::recursive_mutex> pass(m_performMutex);
    }

protected:
    std::vector<Observer*> m_handlers;
    std::recursive_mutex m_handlersMutex;
    std::recursive_mutex m_performMutex;
};

} // namespace Pellix::Core
