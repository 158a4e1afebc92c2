#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace KorosCapture {

// A positive duration: a decimal number with an optional unit, "us", "ms", "s" (the default), "m" or
// "h", e.g. "3", "1.5s", "500ms", "2m". At most 24 hours.
std::optional<std::chrono::microseconds> ParseDuration(std::string_view text);

// Seconds with up to three decimals, e.g. "1.5 s".
std::string FormatDuration(std::chrono::microseconds duration);

} // namespace KorosCapture
