#include "base/DurationText.h"

extern "C" {
#include <libavutil/parseutils.h>
}

#include <array>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace KorosCapture {

std::optional<std::chrono::microseconds> ParseDuration(std::string_view text)
{
    // Beyond a thousand years is a typo, and would not fit the microseconds.
    constexpr double limit = 1000.0 * 365 * 24 * 3600e6;
    if (text.find(':') != std::string_view::npos) {
        // av_parse_time also takes a sign and blanks; a duration has neither.
        if (text.find_first_not_of("0123456789:.") != std::string_view::npos) {
            return std::nullopt;
        }
        std::int64_t microseconds = 0;
        const std::string terminated(text);
        if (av_parse_time(&microseconds, terminated.c_str(), 1) < 0 || microseconds < 1) {
            return std::nullopt;
        }
        return std::chrono::microseconds(microseconds);
    }
    std::size_t numberEnd = 0;
    bool seenDigit = false;
    bool seenPoint = false;
    while (numberEnd < text.size()) {
        const char c = text[numberEnd];
        if (c >= '0' && c <= '9') {
            seenDigit = true;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
        ++numberEnd;
    }
    if (!seenDigit) {
        return std::nullopt;
    }
    const std::string_view unit = text.substr(numberEnd);
    static constexpr std::array<std::pair<std::string_view, double>, 6> units = {{
        {"", 1e6}, {"s", 1e6}, {"ms", 1e3}, {"us", 1.0}, {"m", 60e6}, {"h", 3600e6},
    }};
    double scale = 0;
    for (const auto& [name, microseconds] : units) {
        if (unit == name) {
            scale = microseconds;
        }
    }
    if (scale == 0) {
        return std::nullopt;
    }
    // The number is only digits and one point, so strtod cannot be fooled by signs, exponents or "inf".
    const std::string number(text.substr(0, numberEnd));
    const double value = std::strtod(number.c_str(), nullptr) * scale;
    if (!(value >= 1.0) || value > limit) {
        return std::nullopt;
    }
    return std::chrono::microseconds(static_cast<long long>(std::llround(value)));
}

std::string FormatDuration(std::chrono::microseconds duration)
{
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.3f s", static_cast<double>(duration.count()) / 1e6);
    std::string result(text.data());
    // Trim "1.500 s" to "1.5 s" and "2.000 s" to "2 s".
    const std::size_t space = result.find(' ');
    std::size_t end = space;
    while (end > 0 && result[end - 1] == '0') {
        --end;
    }
    if (end > 0 && result[end - 1] == '.') {
        --end;
    }
    return result.substr(0, end) + result.substr(space);
}

} // namespace KorosCapture
