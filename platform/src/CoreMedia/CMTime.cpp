/*
 * Converts, compares and rescales times given as value divided by timescale. Comparing and
 * rescaling use 128-bit products, as a 64-bit value times a 32-bit timescale can exceed 64 bits.
 */
#include "Platform/CoreMedia/CMTime.h"

#include <limits>

namespace {

__extension__ typedef __int128 Wide;

} // namespace

double CMTimeGetSeconds(CMTime time)
{
    if (!CMTIME_IS_VALID(time) || time.timescale == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (time.flags & kCMTimeFlags_PositiveInfinity) {
        return std::numeric_limits<double>::infinity();
    }
    if (time.flags & kCMTimeFlags_NegativeInfinity) {
        return -std::numeric_limits<double>::infinity();
    }
    return static_cast<double>(time.value) / static_cast<double>(time.timescale);
}

std::int32_t CMTimeCompare(CMTime a, CMTime b)
{
    const bool validA = CMTIME_IS_VALID(a) && a.timescale > 0;
    const bool validB = CMTIME_IS_VALID(b) && b.timescale > 0;
    // An invalid time sorts before a valid one, and two invalid times are equal.
    if (!validA || !validB) {
        return validA == validB ? 0 : (validA ? 1 : -1);
    }
    // Cross-multiplying avoids rounding: 1/2 against 2/3 compares 3 with 4. It keeps the order
    // only because both timescales are positive.
    const Wide left = static_cast<Wide>(a.value) * b.timescale;
    const Wide right = static_cast<Wide>(b.value) * a.timescale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

CMTime CMTimeConvertScale(CMTime time, std::int32_t newTimescale)
{
    if (!CMTIME_IS_VALID(time) || time.timescale <= 0 || newTimescale <= 0) {
        return kCMTimeInvalid;
    }
    const Wide scaled = static_cast<Wide>(time.value) * newTimescale;
    const Wide half = time.timescale / 2;
    // Rounds halves away from zero: at a new timescale of 1, 1/2 becomes 1 and -1/2 becomes -1.
    const Wide rounded = scaled >= 0 ? (scaled + half) / time.timescale : (scaled - half) / time.timescale;
    // Tested in the wide type, before the cast could cut off the upper bits.
    if (rounded > std::numeric_limits<std::int64_t>::max() || rounded < std::numeric_limits<std::int64_t>::min()) {
        return kCMTimeInvalid;
    }
    return CMTimeMake(static_cast<std::int64_t>(rounded), newTimescale);
}
