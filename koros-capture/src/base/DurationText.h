#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace KorosCapture {

// The longest a command runs for when given a duration.
inline constexpr std::chrono::hours LONGEST_DURATION{24};

// A positive duration: a decimal number with an optional unit, "us", "ms", "s" (the default), "m" or
// "h", e.g. "3", "1.5s", "500ms", "2m"; or a clock time [HH:]MM:SS[.frac] (FFmpeg's av_parse_time), e.g.
// "00:00:02", "1:30". Not limited to LONGEST_DURATION, so that callers can say why one is refused.
std::optional<std::chrono::microseconds> ParseDuration(std::string_view text);

// Seconds with up to three decimals, e.g. "1.5 s".
std::string FormatDuration(std::chrono::microseconds duration);

} // namespace KorosCapture
