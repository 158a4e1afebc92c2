/*
 * Records a session's callbacks as counters and flags under one mutex, so a test can ask about
 * them from another thread. Each callback first passes noteCallback, which counts it as late if
 * sessionDestroyed was called before, then updates its counters, wakes the waiters and, for starts
 * and stops, runs the hook. The waitFor methods sleep on the condition variable that the callbacks
 * signal.
 */
#include "support/SessionWitness.h"

#include <utility>

namespace KorosStress {

SessionWitness::SessionWitness(StartedHook onStarted, StoppedHook onStopped)
    : m_onStarted(std::move(onStarted))
    , m_onStopped(std::move(onStopped))
{
}

void SessionWitness::noteCallback()
{
    // The callers already hold m_mutex; locking it here again would deadlock.
    if (m_sessionDestroyed) {
        ++m_lateCallbacks;
    }
}

void SessionWitness::OnSessionStarted(const Koros::ICaptureSessionObservable* /*session*/, const AudioProvider& audio,
                                      const VideoProvider& video)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        noteCallback();
        ++m_started;
        // Once set, the flag stays set: a stop followed by a start raises it, and later callbacks
        // do not clear it.
        m_startedAfterStopped = m_startedAfterStopped || m_stopped > 0;
        // A second start is counted but leaves the first start's providers in place, even after
        // forgetProviders has emptied them.
        if (m_started == 1) {
            m_audio = audio;
            m_video = video;
        }
    }
    m_changed.notify_all();
    // The lock is released by now, so the hook may call this object's own methods. Waiters were
    // woken first, so waitForStarted can return before the hook has finished.
    if (m_onStarted) {
        m_onStarted(audio, video);
    }
}

void SessionWitness::OnSessionError(const Koros::ICaptureSessionObservable* /*session*/, ErrorType error)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        noteCallback();
        if (error == CONFIGURATION_ERROR) {
            ++m_configurationErrors;
            // The first error fixes the thread that later ones are compared with; one from another
            // thread sets the flag for good.
            if (m_configurationErrors == 1) {
                m_configurationErrorThread = std::this_thread::get_id();
            } else if (m_configurationErrorThread != std::this_thread::get_id()) {
                m_configurationErrorsElsewhere = true;
            }
        } else {
            ++m_runtimeErrors;
        }
    }
    m_changed.notify_all();
}

void SessionWitness::OnSessionStopped(const Koros::ICaptureSessionObservable* /*session*/)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        noteCallback();
        ++m_stopped;
    }
    m_changed.notify_all();
    if (m_onStopped) {
        m_onStopped();
    }
}

void SessionWitness::sessionDestroyed()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_sessionDestroyed = true;
}

int SessionWitness::started() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_started;
}

int SessionWitness::stopped() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

int SessionWitness::configurationErrors() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_configurationErrors;
}

int SessionWitness::runtimeErrors() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_runtimeErrors;
}

int SessionWitness::lateCallbacks() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_lateCallbacks;
}

bool SessionWitness::startedAfterStopped() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_startedAfterStopped;
}

bool SessionWitness::configurationErrorsOn(std::thread::id thread) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // With no errors the answer is true for whichever thread is asked about. Errors on threads A,
    // A and B give false for both A and B.
    return m_configurationErrors == 0 || (!m_configurationErrorsElsewhere && m_configurationErrorThread == thread);
}

AudioProvider SessionWitness::audioProvider() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_audio;
}

VideoProvider SessionWitness::videoProvider() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_video;
}

void SessionWitness::forgetProviders()
{
    // Declared outside the locked block, so the swapped-out handles are released after the mutex
    // is unlocked and whatever their release triggers does not run under it.
    AudioProvider audio;
    VideoProvider video;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        audio.swap(m_audio);
        video.swap(m_video);
    }
}

bool SessionWitness::waitForStarted(std::chrono::milliseconds timeout) const
{
    // The condition reads the field directly because it runs with m_mutex held; calling started()
    // here would lock it twice.
    return waitUntil([this] { return m_started > 0; }, timeout);
}

bool SessionWitness::waitForStopped(std::chrono::milliseconds timeout) const
{
    return waitUntil([this] { return m_stopped > 0; }, timeout);
}

bool SessionWitness::waitForRuntimeError(std::chrono::milliseconds timeout) const
{
    return waitUntil([this] { return m_runtimeErrors > 0; }, timeout);
}

bool SessionWitness::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before sleeping, so an event that came before the call is not
    // missed, and once more at the timeout.
    return m_changed.wait_for(lock, timeout, condition);
}

} // namespace KorosStress
