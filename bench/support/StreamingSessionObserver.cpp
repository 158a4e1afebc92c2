/*
 * Turns session callbacks into states that another thread can wait for. Each callback updates its
 * state under the mutex and wakes the waiters, and the wait methods check that state again, so an
 * event that came before the wait is not lost.
 */
#include "support/StreamingSessionObserver.h"

namespace KorosBench {

StreamingSessionObserver::StreamingSessionObserver(Koros::ICaptureStreamObserver<Pellix::Proc::IDataVideo>* consumer)
    : m_consumer(consumer)
{
}

void StreamingSessionObserver::OnSessionStarted(const Koros::ICaptureSessionObservable*,
                                                const Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamAudio>>&,
                                                const Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamVideo>>& video)
{
    // Requested before the mutex is taken, so the provider's code does not run under this object's
    // lock.
    Pellix::SP<Pellix::Proc::IStreamVideo> stream = video ? video->GetStream("bench", m_consumer) : nullptr;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stream = std::move(stream);
    // Failure is sticky: an earlier error stays set even if a stream is obtained now, and a
    // missing provider or stream counts as one.
    m_failed = m_failed || !m_stream;
    m_changed.notify_all();
}

void StreamingSessionObserver::OnSessionError(const Koros::ICaptureSessionObservable*, ErrorType)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_failed = true;
    m_changed.notify_all();
}

void StreamingSessionObserver::OnSessionStopped(const Koros::ICaptureSessionObservable*)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
}

bool StreamingSessionObserver::waitForStream(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A failure also ends the wait, so the caller need not sit out the full timeout.
    m_changed.wait_for(lock, timeout, [this] { return m_stream || m_failed; });
    return m_stream && !m_failed;
}

bool StreamingSessionObserver::waitForStop(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_stopped; });
}

bool StreamingSessionObserver::failed() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

void StreamingSessionObserver::release()
{
    // The swap moves the stream out under the lock, and its reference is dropped only after the
    // inner block has unlocked the mutex.
    Pellix::SP<Pellix::Proc::IStreamVideo> stream;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        stream.swap(m_stream);
    }
}

} // namespace KorosBench
