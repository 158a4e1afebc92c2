#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace Koros::AVF {

// Truncates toward zero, saturating at the ends of the signed 64-bit range (infinities included), so
// no input is undefined behaviour. NaN must be handled by the caller.
inline std::int64_t TruncateToInt64(double value) noexcept
{
    constexpr double two63 = 9223372036854775808.0;
    if (value >= two63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value < -two63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

// Seconds as whole microseconds, truncated toward zero; nothing for NaN (an invalid platform time).
inline std::optional<std::int64_t> SecondsToMicroseconds(double seconds) noexcept
{
    if (std::isnan(seconds)) {
        return std::nullopt;
    }
    return TruncateToInt64(seconds * 1000000.0);
}

} // namespace Koros::AVF
