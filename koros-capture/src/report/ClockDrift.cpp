/*
 * Estimates how fast frame and audio stamps run against the clock that read their arrivals.
 * MeasureClockDrift sorts events into one list of points per medium, StampRatePpm fits a line
 * through each, and the two rates can then be subtracted to compare audio with video.
 */
#include "report/ClockDrift.h"

namespace KorosCapture {

std::optional<double> ClockDrift::AudioAgainstVideoPpm() const
{
    if (!videoPpm || !audioPpm) {
        return std::nullopt;
    }
    // Both rates share the capture clock as reference, so it cancels out: 50 ppm against 10 ppm
    // gives 40.
    return *audioPpm - *videoPpm;
}

std::optional<double> StampRatePpm(const std::vector<std::pair<std::int64_t, std::int64_t>>& arrivalAndStamp)
{
    if (arrivalAndStamp.size() < 2) {
        return std::nullopt;
    }
    // Counted from the first point in integers first: clock readings near 1e12 µs would lose the
    // microseconds a ppm is made of when squared as they are.
    const auto [arrival0, stamp0] = arrivalAndStamp.front();
    double meanArrival = 0;
    double meanStamp = 0;
    for (const auto& [arrival, stamp] : arrivalAndStamp) {
        meanArrival += static_cast<double>(arrival - arrival0);
        meanStamp += static_cast<double>(stamp - stamp0);
    }
    const double count = static_cast<double>(arrivalAndStamp.size());
    meanArrival /= count;
    meanStamp /= count;
    double covariance = 0;
    double variance = 0;
    for (const auto& [arrival, stamp] : arrivalAndStamp) {
        const double x = static_cast<double>(arrival - arrival0) - meanArrival;
        covariance += x * (static_cast<double>(stamp - stamp0) - meanStamp);
        variance += x * x;
    }
    // Without any spread in the arrivals the slope would be a division by zero.
    if (variance <= 0) {
        return std::nullopt;
    }
    // Stamps advancing 1000050 µs over 1000000 µs of arrivals give a slope of 1.00005, which is
    // +50 ppm.
    return (covariance / variance - 1) * 1e6;
}

ClockDrift MeasureClockDrift(const std::vector<CaptureEvent>& events)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> video;
    std::vector<std::pair<std::int64_t, std::int64_t>> audio;
    for (const CaptureEvent& event : events) {
        // Without an arrival there is no x for the fit.
        if (!event.arrivalUs) {
            continue;
        }
        if (event.kind == CaptureEvent::Kind::Frame) {
            video.emplace_back(*event.arrivalUs, event.timestampUs);
        } else if (event.kind == CaptureEvent::Kind::Audio) {
            audio.emplace_back(*event.arrivalUs, event.timestampUs);
        }
    }
    return {StampRatePpm(video), StampRatePpm(audio)};
}

} // namespace KorosCapture
