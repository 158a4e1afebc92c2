/*
 * Turns a session's callbacks into one small state that other threads can read or wait on. Each
 * callback changes the state under the mutex and notifies after unlocking; Current and WaitFor
 * return copies, so callers hold no lock afterwards.
 */
#include "recording/SessionObserver.h"

namespace KorosCapture {

SessionObserver::SessionObserver(StartedHandler onStarted, const Pellix::Time::IChronometer& clock)
    : m_onStarted(std::move(onStarted))
    , m_clock(clock)
{
}

void SessionObserver::OnSessionStarted(const Koros::ICaptureSessionObservable*, const AudioProvider& audio,
                                       const VideoProvider& video)
{
    // The handler runs before the state changes and outside the lock: whoever sees `started` knows
    // the handler has returned, and the handler itself may call Current.
    if (m_onStarted) {
        m_onStarted(audio, video);
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A repeated start keeps the first time.
        if (!m_state.started) {
            m_state.started = true;
            m_state.startedAtUs = m_clock.GetTime();
        }
    }
    m_changed.notify_all();
}

void SessionObserver::OnSessionError(const Koros::ICaptureSessionObservable*, ErrorType error)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (error == CONFIGURATION_ERROR) {
            ++m_state.configurationErrors;
        } else {
            ++m_state.runtimeErrors;
        }
    }
    m_changed.notify_all();
}

void SessionObserver::OnSessionStopped(const Koros::ICaptureSessionObservable*)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_state.stopped = true;
    }
    m_changed.notify_all();
}

SessionObserver::State SessionObserver::Current() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

SessionObserver::State SessionObserver::WaitFor(const std::function<bool(const State&)>& done,
                                                std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // `done` is tested before any waiting and runs with the mutex held, so it must not call back
    // into this observer.
    m_changed.wait_for(lock, timeout, [&] { return done(m_state); });
    return m_state;
}

} // namespace KorosCapture
