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
#include <vector>

namespace KorosTest {

// Records a session's notifications, from any thread, and lets a test wait for them.
class SessionRecorder : public Koros::ICaptureSessionObserver {
public:
    struct Started {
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
        std::function<void(const Started&)> hook;
        Started started{session, audio, video, std::this_thread::get_id()};
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_started.push_back(started);
            hook = m_onStarted;
            m_changed.notify_all();
        }
        if (hook) {
            hook(started);
        }
    }

    void OnSessionError(const Koros::ICaptureSessionObservable* session, ErrorType error) override
    {
        std::function<void()> hook;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_errors.push_back({session, error, std::this_thread::get_id()});
            hook = m_onError;
            m_changed.notify_all();
        }
        if (hook) {
            hook();
        }
    }

    void OnSessionStopped(const Koros::ICaptureSessionObservable* session) override
    {
        std::function<void()> hook;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped.push_back({session, std::this_thread::get_id()});
            hook = m_onStopped;
            m_changed.notify_all();
        }
        if (hook) {
            hook();
        }
    }

    // Runs inside the notification, after it was recorded.
    void onStarted(std::function<void(const Started&)> hook) { m_onStarted = std::move(hook); }
    void onError(std::function<void()> hook) { m_onError = std::move(hook); }
    void onStopped(std::function<void()> hook) { m_onStopped = std::move(hook); }

    std::vector<Started> started() const { return copy(m_started); }
    std::vector<Error> errors() const { return copy(m_errors); }
    std::vector<Stopped> stopped() const { return copy(m_stopped); }

    // False when the wait gave up (after a generous while) before the condition held.
    bool waitForStarted(std::size_t count = 1) const { return waitUntil([&] { return m_started.size() >= count; }); }
    bool waitForErrors(std::size_t count = 1) const { return waitUntil([&] { return m_errors.size() >= count; }); }
    bool waitForStopped(std::size_t count = 1) const { return waitUntil([&] { return m_stopped.size() >= count; }); }

    void forgetProviders()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (Started& started : m_started) {
            started.audio.reset();
            started.video.reset();
        }
    }

private:
    template<class Item>
    std::vector<Item> copy(const std::vector<Item>& items) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return items;
    }

    bool waitUntil(const std::function<bool()>& condition) const
    {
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
