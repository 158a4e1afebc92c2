/*
 * Passes the first frame from the capture queue to a waiting thread: the callbacks change state
 * under a mutex, and a kept frame or the end of the stream wakes WaitForFrame.
 */
#include "recording/FirstFrameSink.h"

namespace KorosCapture {

// Video capture queue.
void FirstFrameSink::OnFrame(const Pellix::SP<const Pellix::Proc::IDataVideo>& frame)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A null frame does not count as the first, and once one is kept, later frames leave it
        // unchanged.
        if (m_frame || !frame) {
            return;
        }
        m_frame = frame;
    }
    m_changed.notify_all();
}

// Video capture queue.
void FirstFrameSink::OnFrameSkipped(const Pellix::SP<const Pellix::Proc::IDataVideo>&) {}

// Video capture queue.
void FirstFrameSink::OnDecodeError()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_decodeErrors;
}

// Video capture queue or the session's stop path.
void FirstFrameSink::OnTerminate()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_terminated = true;
    }
    m_changed.notify_all();
}

Pellix::SP<const Pellix::Proc::IDataVideo> FirstFrameSink::WaitForFrame(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A stream that ends early does not use up the timeout, and a frame kept before the end is
    // still returned.
    m_changed.wait_for(lock, timeout, [this] { return m_frame || m_terminated; });
    return m_frame;
}

int FirstFrameSink::DecodeErrors() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_decodeErrors;
}

} // namespace KorosCapture
