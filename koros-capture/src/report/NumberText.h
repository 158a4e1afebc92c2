#pragma once

#include <cstdint>
#include <string>

namespace KorosCapture {

// `value` with exactly `decimals` decimals, e.g. "1.50".
std::string FormatFixed(double value, int decimals);

// Decimal megabytes with one decimal, e.g. "12.3 MB".
std::string FormatMegabytes(std::uint64_t bytes);

} // namespace KorosCapture
