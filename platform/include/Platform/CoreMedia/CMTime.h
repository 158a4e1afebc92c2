#pragma once

#include "Platform/PlatformExport.h"

#include <cstdint>

using CMTimeValue = std::int64_t;
using CMTimeScale = std::int32_t;
using CMTimeEpoch = std::int64_t;
using CMTimeFlags = std::uint32_t;

inline constexpr CMTimeFlags kCMTimeFlags_Valid = 1u << 0;
inline constexpr CMTimeFlags kCMTimeFlags_PositiveInfinity = 1u << 2;
inline constexpr CMTimeFlags kCMTimeFlags_NegativeInfinity = 1u << 3;
inline constexpr CMTimeFlags kCMTimeFlags_Indefinite = 1u << 4;

// value / timescale seconds.
struct CMTime {
    CMTimeValue value;
    CMTimeScale timescale;
    CMTimeFlags flags;
    CMTimeEpoch epoch;
};

inline constexpr CMTime kCMTimeInvalid{0, 0, 0, 0};
inline constexpr CMTime kCMTimeZero{0, 1, kCMTimeFlags_Valid, 0};

constexpr bool CMTIME_IS_VALID(const CMTime& time)
{
    return (time.flags & kCMTimeFlags_Valid) != 0;
}

// A timescale <= 0 gives an invalid time.
constexpr CMTime CMTimeMake(std::int64_t value, std::int32_t timescale)
{
    if (timescale <= 0) {
        return kCMTimeInvalid;
    }
    return CMTime{value, timescale, kCMTimeFlags_Valid, 0};
}
// NaN when invalid or the timescale is 0.
KOROS_PLATFORM_API double CMTimeGetSeconds(CMTime time);
// Exact comparison of two valid times (by cross multiplication); invalid times sort first.
KOROS_PLATFORM_API std::int32_t CMTimeCompare(CMTime a, CMTime b);
// Rounds to the nearest value in the new timescale.
KOROS_PLATFORM_API CMTime CMTimeConvertScale(CMTime time, std::int32_t newTimescale);
