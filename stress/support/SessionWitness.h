#pragma once

#include <Interfaces/ICaptureSessionObservable.h>
#include <Interfaces/ICaptureSessionObserver.h>
#include <Interfaces/IStreamProvider.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace KorosStress {

using AudioProvider = Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamAudio>>;
using VideoProvider = Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamVideo>>;

// One observer's record of one session, written from whichever thread notifies, and what it saw that
// breaks the session's promises: a second stop, a callback once the session was destroyed. Keeps the
// providers of the first start until forgetProviders; is not owned by the session.
class SessionWitness : public Koros::ICaptureSessionObserver {
public:
    // Runs inside OnSessionStarted (on the session's notification queue), after it was recorded.
    using StartedHook = std::function<void(const AudioProvider&, const VideoProvider&)>;

    // Runs inside OnSessionStopped, on whichever thread reports the stop, after it was recorded.
    using StoppedHook = std::function<void()>;

    explicit SessionWitness(StartedHook onStarted = StartedHook(), StoppedHook onStopped = StoppedHook());

    // On the session's notification queue.
    void OnSessionStarted(const Koros::ICaptureSessionObservable* session, const AudioProvider& audio,
                          const VideoProvider& video) override;
    // On the thread that called run (configuration errors) or on the notification queue (runtime errors).
    void OnSessionError(const Koros::ICaptureSessionObservable* session, ErrorType error) override;
    // On the thread that called shutdown, on the notification queue, or on the destroying thread.
    void OnSessionStopped(const Koros::ICaptureSessionObservable* session) override;

    // The test says so once the release of the session's last handle has returned: from then on every
    // callback counts as late.
    void sessionDestroyed();

    int started() const;
    int stopped() const;
    int configurationErrors() const;
    int runtimeErrors() const;
    int lateCallbacks() const;
    // A start reported after the stop (the notification queue runs several operations at once).
    bool startedAfterStopped() const;
    // Whether every configuration error came on this thread.
    bool configurationErrorsOn(std::thread::id thread) const;
    AudioProvider audioProvider() const;
    VideoProvider videoProvider() const;
    void forgetProviders();

    // False when the condition did not come true within the timeout.
    bool waitForStarted(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForStopped(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForRuntimeError(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void noteCallback();
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

    const StartedHook m_onStarted;
    const StoppedHook m_onStopped;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_started = 0;
    int m_stopped = 0;
    int m_configurationErrors = 0;
    int m_runtimeErrors = 0;
    int m_lateCallbacks = 0;
    bool m_startedAfterStopped = false;
    bool m_sessionDestroyed = false;
    bool m_configurationErrorsElsewhere = false;
    std::thread::id m_configurationErrorThread;
    AudioProvider m_audio;
    VideoProvider m_video;
};

} // namespace KorosStress
