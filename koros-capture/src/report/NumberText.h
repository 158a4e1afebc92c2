#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace KorosCapture {

// `value` with exactly `decimals` decimals, e.g. "1.50".
std::string FormatFixed(double value, int decimals);

// ISO 8601 in UTC with milliseconds, e.g. "2026-12-24T05:01:02.123Z".
std::string FormatIsoTime(std::chrono::system_clock::time_point time);

// Decimal megabytes with one decimal, e.g. "12.3 MB".
std::string FormatMegabytes(std::uint64_t bytes);

} // namespace KorosCapture
