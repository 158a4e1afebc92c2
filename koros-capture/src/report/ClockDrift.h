#pragma once

#include "recording/CaptureEvent.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace KorosCapture {

// How fast each medium's time stamps advance against the capture clock's readings when its frames or
// buffers arrived, in parts per million above (positive) or below that clock's rate.
struct ClockDrift {
    std::optional<double> videoPpm;
    std::optional<double> audioPpm;

    // How much faster the audio clock runs than the video clock; none unless both are known.
    std::optional<double> AudioAgainstVideoPpm() const;
};

// The least-squares slope of stamp over arrival (pairs of microseconds) less one, in ppm; none for fewer
// than two points or arrivals that do not spread.
std::optional<double> StampRatePpm(const std::vector<std::pair<std::int64_t, std::int64_t>>& arrivalAndStamp);

// From the frames and audio buffers that carry their arrival.
ClockDrift MeasureClockDrift(const std::vector<CaptureEvent>& events);

} // namespace KorosCapture
