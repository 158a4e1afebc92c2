/*
 * Keeps two views of the same events: a vector under a mutex that holds each row, and atomic
 * totals that can be read without that lock. Append feeds both, Snapshot and Since copy rows out,
 * and CurrentCounters reads only the totals.
 */
#include "recording/EventLog.h"

namespace KorosCapture {

EventLog::EventLog(std::size_t expectedEvents)
{
    m_events.reserve(expectedEvents);
}

void EventLog::Append(const CaptureEvent& event)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    // The totals change after the lock is released, so a reader may briefly see a row that is not
    // counted yet.
    switch (event.kind) {
    case CaptureEvent::Kind::Frame:
        m_frames.fetch_add(1, std::memory_order_relaxed);
        break;
    case CaptureEvent::Kind::Skipped:
        m_skipped.fetch_add(1, std::memory_order_relaxed);
        break;
    case CaptureEvent::Kind::DecodeError:
        m_decodeErrors.fetch_add(1, std::memory_order_relaxed);
        break;
    case CaptureEvent::Kind::Audio:
        m_audioBuffers.fetch_add(1, std::memory_order_relaxed);
        // A buffer without a duration still counts as a buffer but adds 0 microseconds.
        m_audioMicroseconds.fetch_add(event.durationUs.value_or(0), std::memory_order_relaxed);
        m_audioBytes.fetch_add(event.bytes, std::memory_order_relaxed);
        break;
    // Not counted here, because the frame was already counted through its own Frame row.
    case CaptureEvent::Kind::Dropped:
        break;
    }
}

std::vector<CaptureEvent> EventLog::Snapshot() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<CaptureEvent> EventLog::Since(std::size_t first) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A start at or past the end gives an empty list: with 5 rows, 5 gives none and 3 gives the
    // last two.
    if (first >= m_events.size()) {
        return {};
    }
    return {m_events.begin() + static_cast<std::ptrdiff_t>(first), m_events.end()};
}

EventLog::Counters EventLog::CurrentCounters() const noexcept
{
    Counters counters;
    counters.frames = m_frames.load(std::memory_order_relaxed);
    counters.skipped = m_skipped.load(std::memory_order_relaxed);
    counters.decodeErrors = m_decodeErrors.load(std::memory_order_relaxed);
    counters.audioBuffers = m_audioBuffers.load(std::memory_order_relaxed);
    counters.audioMicroseconds = m_audioMicroseconds.load(std::memory_order_relaxed);
    counters.audioBytes = m_audioBytes.load(std::memory_order_relaxed);
    return counters;
}

} // namespace KorosCapture
