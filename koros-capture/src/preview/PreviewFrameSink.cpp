/*
 * Passes the newest video frame from the capture callbacks to the encoder's thread through a
 * single slot, m_pending, and keeps the stream's counts and timing beside it. OnFrame fills the
 * slot and wakes the waiter, TakeNewest empties it, and OnTerminate clears it and ends the
 * waiting. One mutex guards the slot, the end flag and the numbers.
 */
#include "preview/PreviewFrameSink.h"

#include <Proc/Timestamp.h>

#include <utility>

namespace KorosCapture {

namespace {

constexpr std::int64_t FPS_WINDOW_US = 1'000'000;

} // namespace

std::int64_t PreviewStampUs(const Pellix::Proc::IDataVideo& frame)
{
    // A frame without a stamp gets a new time at each call, so the sink and the encoder see
    // different stamps for it.
    const std::int64_t stamp = frame.GetTimestamp();
    if (stamp != Pellix::Proc::NO_TIMESTAMP) {
        return stamp;
    }
    // steady_clock is CLOCK_MONOTONIC, the capture clock's.
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PreviewFrameSink::PreviewFrameSink(WaitPauses encoderPauses)
    : m_encoderPauses(std::move(encoderPauses))
{
}

// Video capture queue.
void PreviewFrameSink::OnFrame(const Pellix::SP<const Pellix::Proc::IDataVideo>& frame)
{
    if (!frame) {
        return;
    }
    const std::int64_t stamp = PreviewStampUs(*frame);
    Pellix::SP<const Pellix::Proc::IDataVideo> replaced;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts.frames;
        if (m_pending) {
            ++m_counts.replaced;
        }
        replaced = std::exchange(m_pending, frame);
        // The first frame has no predecessor and so adds no interval; a stamp that goes backwards
        // adds a negative one.
        if (!m_recentStampsUs.empty()) {
            m_intervalsUs.push_back(stamp - m_recentStampsUs.back());
            if (m_intervalsUs.size() > INTERVALS_KEPT) {
                m_intervalsUs.pop_front();
            }
        }
        m_recentStampsUs.push_back(stamp);
        // Two stamps always stay, so a slow stream still has a rate: frames stamped 0 and 2000000
        // are both kept and give 0.5 fps.
        while (m_recentStampsUs.size() > 2 && stamp - m_recentStampsUs.front() > FPS_WINDOW_US) {
            m_recentStampsUs.pop_front();
        }
    }
    m_arrived.notify_one();
    // The replaced frame goes back to the capture's storage here, outside the lock.
}

// Video capture queue.
void PreviewFrameSink::OnFrameSkipped(const Pellix::SP<const Pellix::Proc::IDataVideo>&)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts.skipped;
}

// Video capture queue.
void PreviewFrameSink::OnDecodeError()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts.decodeErrors;
}

// Video capture queue or the session's stop path.
void PreviewFrameSink::OnTerminate()
{
    // Outlives the locked block, so the handle is let go after the mutex is released.
    Pellix::SP<const Pellix::Proc::IDataVideo> dropped;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_terminated = true;
        dropped = std::move(m_pending);
    }
    m_arrived.notify_all();
}

Pellix::SP<const Pellix::Proc::IDataVideo> PreviewFrameSink::TakeNewest(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The deadline is fixed before the wait, so spurious wake-ups do not extend it. The result is
    // not needed: the slot is null after a timeout or the end.
    WaitPausing(m_arrived, lock, std::chrono::steady_clock::now() + timeout, m_encoderPauses,
                [this] { return m_pending || m_terminated; });
    // Relies on a moved-from handle being null; otherwise the same frame would be taken twice and
    // OnFrame would count it as replaced.
    return std::move(m_pending);
}

bool PreviewFrameSink::Terminated() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_terminated;
}

PreviewCounts PreviewFrameSink::Counts() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    PreviewCounts counts = m_counts;
    // The intervals and the rate are filled in only in this copy; m_counts itself holds just the
    // counters.
    counts.intervalsUs.assign(m_intervalsUs.begin(), m_intervalsUs.end());
    if (m_recentStampsUs.size() >= 2) {
        const std::int64_t span = m_recentStampsUs.back() - m_recentStampsUs.front();
        // N stamps enclose N - 1 intervals: 31 stamps spanning 1000000 us give 30 fps. A span of
        // zero or less, from equal or backward stamps, gives 0.
        counts.fps = span > 0 ? static_cast<double>(m_recentStampsUs.size() - 1) * 1e6 / static_cast<double>(span) : 0;
    }
    return counts;
}

} // namespace KorosCapture
