#pragma once

#include <Interfaces/ICaptureSessionObservable.h>
#include <Interfaces/ICaptureSessionObserver.h>
#include <Interfaces/IStreamProvider.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>
#include <Time/IChronometer.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace KorosCapture {

// Follows one capture session for the main thread: what the session reported, with a way to wait for
// it. Not owned by the session; it must outlive the session's last notification (the session is
// released before it).
class SessionObserver final : public Koros::ICaptureSessionObserver {
public:
    using AudioProvider = Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamAudio>>;
    using VideoProvider = Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamVideo>>;
    // Runs inside OnSessionStarted, on the session's notification queue; it must not wait for the
    // main thread.
    using StartedHandler = std::function<void(const AudioProvider&, const VideoProvider&)>;

    struct State {
        bool started = false;
        std::int64_t startedAtUs = 0;
        int configurationErrors = 0;
        int runtimeErrors = 0;
        bool stopped = false;
    };

    SessionObserver(StartedHandler onStarted, const Pellix::Time::IChronometer& clock);

    // The session's notification queue.
    void OnSessionStarted(const Koros::ICaptureSessionObservable* session, const AudioProvider& audio,
                          const VideoProvider& video) override;
    // The thread in run (configuration errors) or the session's notification queue (runtime errors).
    void OnSessionError(const Koros::ICaptureSessionObservable* session, ErrorType error) override;
    // The session's notification queue, or the thread that shuts down or releases the session.
    void OnSessionStopped(const Koros::ICaptureSessionObservable* session) override;

    State Current() const;

    // Waits until `done(state)` holds or `timeout` passes; returns the state seen last.
    State WaitFor(const std::function<bool(const State&)>& done, std::chrono::milliseconds timeout) const;

private:
    StartedHandler m_onStarted;
    const Pellix::Time::IChronometer& m_clock;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    State m_state;
};

} // namespace KorosCapture
