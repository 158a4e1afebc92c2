/*
 * Turns a session's notifications into lists that a test can wait on and inspect. Each
 * notification first runs its hook, if one is set, then appends a record and wakes the waiters.
 * One mutex guards both the lists and the hooks. The wait calls block until a list has reached a
 * given length and the getters return copies, so a test waits first and then reads.
 */
#pragma once

#include <Interfaces/ICaptureSessionObservable.h>
#include <Interfaces/ICaptureSessionObserver.h>
#include <Interfaces/IStreamProvider.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace KorosTest {

// Records a session's notifications, from any thread, and lets a test wait for them.
class SessionRecorder : public Koros::ICaptureSessionObserver {
public:
    struct Started {
        // A plain pointer for comparing identity; it does not keep the session alive.
        const Koros::ICaptureSessionObservable* session;
        Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamAudio>> audio;
        Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamVideo>> video;
        std::thread::id thread;
    };
    struct Error {
        const Koros::ICaptureSessionObservable* session;
        ErrorType error;
        std::thread::id thread;
    };
    struct Stopped {
        const Koros::ICaptureSessionObservable* session;
        std::thread::id thread;
    };

    void OnSessionStarted(const Koros::ICaptureSessionObservable* session,
                          const Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamAudio>>& audio,
                          const Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamVideo>>& video) override
    {
        const Started started{session, audio, video, std::this_thread::get_id()};
        // The hook is copied under the mutex but called outside it. The mutex is not recursive, so
        // a hook that calls started(), forgetProviders() or onStopped() would deadlock if it ran
        // with the lock held. The start is not in the list yet at this point, so a hook cannot
        // wait for its own notification.
        if (const auto hook = copy(m_onStarted)) {
            hook(started);
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_started.push_back(started);
        m_changed.notify_all();
    }

    void OnSessionError(const Koros::ICaptureSessionObservable* session, ErrorType error) override
    {
        if (const auto hook = copy(m_onError)) {
            hook();
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back({session, error, std::this_thread::get_id()});
        m_changed.notify_all();
    }

    void OnSessionStopped(const Koros::ICaptureSessionObservable* session) override
    {
        if (const auto hook = copy(m_onStopped)) {
            hook();
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped.push_back({session, std::this_thread::get_id()});
        m_changed.notify_all();
    }

    // Runs inside the notification, before it is recorded, so a waiter sees what the hook did.
    void onStarted(std::function<void(const Started&)> hook) { set(m_onStarted, std::move(hook)); }
    void onError(std::function<void()> hook) { set(m_onError, std::move(hook)); }
    void onStopped(std::function<void()> hook) { set(m_onStopped, std::move(hook)); }

    std::vector<Started> started() const { return copy(m_started); }
    std::vector<Error> errors() const { return copy(m_errors); }
    std::vector<Stopped> stopped() const { return copy(m_stopped); }

    // False when the wait gave up (after a generous while) before the condition held.
    bool waitForStarted(std::size_t count = 1) const { return waitUntil([&] { return m_started.size() >= count; }); }
    bool waitForErrors(std::size_t count = 1) const { return waitUntil([&] { return m_errors.size() >= count; }); }
    // The count is a total since the recorder was made, because records are not removed. After one
    // stop, waitForStopped(1) returns at once, while waitForStopped(2) waits for another stop.
    bool waitForStopped(std::size_t count = 1) const { return waitUntil([&] { return m_stopped.size() >= count; }); }

    // Empties the handles but keeps the records, so the counts and indexes a test relies on stay
    // valid. Copies that started() returned earlier still hold their own handles.
    void forgetProviders()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (Started& started : m_started) {
            started.audio.reset();
            started.video.reset();
        }
    }

private:
    template<class Value>
    Value copy(const Value& value) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return value;
    }

    template<class Value>
    void set(Value& target, Value value)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        target = std::move(value);
    }

    bool waitUntil(const std::function<bool()>& condition) const
    {
        // The condition is evaluated with this lock held, so it must read the lists directly;
        // calling a getter there would lock the mutex twice. The mutex is free while the wait
        // blocks, which lets notifications in.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), condition);
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Started> m_started;
    std::vector<Error> m_errors;
    std::vector<Stopped> m_stopped;
    std::function<void(const Started&)> m_onStarted;
    std::function<void()> m_onError;
    std::function<void()> m_onStopped;
};

} // namespace KorosTest
