/*
 * Reduces a recording's events to counts, totals and timing figures in a single pass over the
 * list. Gaps between frame stamps are gathered along the way and summarised at the end, with
 * Percentile picking the median and the 99th percentile from them. Results that need a frame, or a
 * pair of frames, stay unset without one.
 */
#include "report/CaptureStatistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace KorosCapture {

std::int64_t Percentile(std::vector<std::int64_t> values, double percent)
{
    if (values.empty()) {
        return 0;
    }
    // The vector is a copy, so sorting leaves the caller's order intact.
    std::sort(values.begin(), values.end());
    // With four values, 50 percent gives rank 2, index 1, and 99 percent gives ceil(3.96) = 4,
    // index 3.
    const double rank = std::ceil(percent / 100.0 * static_cast<double>(values.size()));
    const std::size_t index = static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(values.size()))) - 1;
    return values[index];
}

CaptureStatistics CaptureStatistics::FromEvents(const std::vector<CaptureEvent>& events, std::int64_t runStartUs)
{
    CaptureStatistics statistics;
    std::vector<std::int64_t> intervals;
    std::optional<std::int64_t> previousFrame;
    for (const CaptureEvent& event : events) {
        switch (event.kind) {
        case CaptureEvent::Kind::Frame:
            ++statistics.frames;
            if (!statistics.firstFrameLatencyUs) {
                statistics.firstFrameLatencyUs = event.timestampUs - runStartUs;
            }
            if (previousFrame) {
                intervals.push_back(event.timestampUs - *previousFrame);
            }
            // Other kinds leave this alone, so an interval across a skipped frame spans the whole
            // gap.
            previousFrame = event.timestampUs;
            break;
        case CaptureEvent::Kind::Skipped:
            ++statistics.skipped;
            break;
        case CaptureEvent::Kind::DecodeError:
            ++statistics.decodeErrors;
            break;
        case CaptureEvent::Kind::Audio:
            ++statistics.audioBuffers;
            // A buffer of unknown duration adds its bytes but no time.
            statistics.audioMicroseconds += event.durationUs.value_or(0);
            statistics.audioBytes += event.bytes;
            break;
        case CaptureEvent::Kind::Dropped:
            break;
        }
    }
    if (!intervals.empty()) {
        Intervals summary;
        summary.mean = static_cast<double>(std::accumulate(intervals.begin(), intervals.end(), std::int64_t{0})) /
                       static_cast<double>(intervals.size());
        summary.max = *std::max_element(intervals.begin(), intervals.end());
        summary.p50 = Percentile(intervals, 50);
        summary.p99 = Percentile(intervals, 99);
        statistics.frameIntervals = summary;
    }
    return statistics;
}

} // namespace KorosCapture
