#pragma once

#include "recording/CaptureEvent.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace KorosCapture {

// What a recording's events add up to; all times in microseconds of the capture clock.
struct CaptureStatistics {
    struct Intervals {
        double mean = 0;
        std::int64_t p50 = 0;
        std::int64_t p99 = 0;
        std::int64_t max = 0;
    };

    std::int64_t frames = 0;
    std::int64_t skipped = 0;
    std::int64_t decodeErrors = 0;
    std::int64_t audioBuffers = 0;
    std::int64_t audioMicroseconds = 0;
    std::uint64_t audioBytes = 0;
    // First frame's stamp minus the moment run was called.
    std::optional<std::int64_t> firstFrameLatencyUs;
    // Between consecutive frames' stamps; none with fewer than two frames.
    std::optional<Intervals> frameIntervals;

    static CaptureStatistics FromEvents(const std::vector<CaptureEvent>& events, std::int64_t runStartUs);
};

// The nearest-rank percentile (0 < percent <= 100) of unsorted values; 0 for none.
std::int64_t Percentile(std::vector<std::int64_t> values, double percent);

} // namespace KorosCapture
