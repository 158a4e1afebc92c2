#pragma once

#include "recording/CaptureEvent.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace KorosCapture {

// Every capture event of a recording, in arrival order per medium. Appended from the capture queues
// (one for video, one for audio), read by the main thread. Appending takes a short lock and, with the
// room reserved up front, rarely allocates.
class EventLog {
public:
    struct Counters {
        std::int64_t frames = 0;
        std::int64_t skipped = 0;
        std::int64_t decodeErrors = 0;
        std::int64_t audioBuffers = 0;
        std::int64_t audioMicroseconds = 0;
        std::uint64_t audioBytes = 0;
    };

    explicit EventLog(std::size_t expectedEvents = 1 << 16);

    void Append(const CaptureEvent& event);
    std::vector<CaptureEvent> Snapshot() const;
    // The events from the `first` on, in the order Snapshot gives them.
    std::vector<CaptureEvent> Since(std::size_t first) const;
    // Lock-free, for the status line.
    Counters CurrentCounters() const noexcept;

private:
    mutable std::mutex m_mutex;
    std::vector<CaptureEvent> m_events;
    std::atomic<std::int64_t> m_frames{0};
    std::atomic<std::int64_t> m_skipped{0};
    std::atomic<std::int64_t> m_decodeErrors{0};
    std::atomic<std::int64_t> m_audioBuffers{0};
    std::atomic<std::int64_t> m_audioMicroseconds{0};
    std::atomic<std::uint64_t> m_audioBytes{0};
};

} // namespace KorosCapture
