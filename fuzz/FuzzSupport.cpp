/*
 * Common ground for the fuzz targets: it silences glog, turns fuzz bytes into CMTime values and
 * ends the process when a check fails. StartGStreamer calls the silencing once before GStreamer
 * starts, and the checks in the targets end in Finding, which does not return.
 */
#include "FuzzSupport.h"

#include <glog/logging.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace KorosFuzz {

void QuietLogging()
{
    // The static initializer runs once per process however often this is called; glog aborts when
    // it is initialized twice.
    static const bool quiet = [] {
        google::InitGoogleLogging("koros-fuzz");
        FLAGS_logtostderr = false;
        FLAGS_stderrthreshold = google::GLOG_FATAL;
        for (google::LogSeverity severity = google::GLOG_INFO; severity < google::NUM_SEVERITIES; ++severity) {
            google::SetLogDestination(severity, "");
        }
        return true;
    }();
    (void)quiet;
}

CMTime ConsumeTime(FuzzedDataProvider& input)
{
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
    // Choices 0 to 6 each pick one special form, and 7 to 9 fall to the default, so three of the
    // ten values give ordinary times.
    switch (input.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
        return kCMTimeInvalid;
    case 1:
        return CMTime{0, 1, kCMTimeFlags_Valid | kCMTimeFlags_PositiveInfinity, 0};
    case 2:
        return CMTime{0, 1, kCMTimeFlags_Valid | kCMTimeFlags_NegativeInfinity, 0};
    case 3:
        return CMTime{0, 1, kCMTimeFlags_Valid | kCMTimeFlags_Indefinite, 0};
    case 4:
        return CMTime{input.ConsumeBool() ? largest : smallest, input.ConsumeIntegralInRange<std::int32_t>(1, 1000000),
                      kCMTimeFlags_Valid, 0};
    case 5:
        // A timescale of zero or below, still flagged valid.
        return CMTime{input.ConsumeIntegral<std::int64_t>(), input.ConsumeIntegralInRange<std::int32_t>(
                                                                 std::numeric_limits<std::int32_t>::min(), 0),
                      kCMTimeFlags_Valid, 0};
    case 6:
        // Braces evaluate left to right, so the input is consumed in field order: value,
        // timescale, flags, epoch.
        return CMTime{input.ConsumeIntegral<std::int64_t>(), input.ConsumeIntegral<std::int32_t>(),
                      input.ConsumeIntegral<std::uint32_t>(), input.ConsumeIntegral<std::int64_t>()};
    default:
        // Ordinary times, negatives and zero included.
        return CMTimeMake(input.ConsumeIntegralInRange<std::int64_t>(-100000, 100000),
                          input.ConsumeIntegralInRange<std::int32_t>(1, 1000000));
    }
}

void Finding(const char* what)
{
    // Written before the abort, which libFuzzer reports as a crash and saves the input for.
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

} // namespace KorosFuzz
