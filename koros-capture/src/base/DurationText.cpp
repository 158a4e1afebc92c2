#include "base/DurationText.h"

#include <array>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace KorosCapture {

namespace {

// Reads one to `digits` decimal digits no greater than `largest`, as FFmpeg's clock fields are read.
bool ReadField(std::string_view text, std::size_t& at, std::size_t digits, long long largest, long long& value)
{
    const std::size_t start = at;
    value = 0;
    while (at < text.size() && at - start < digits && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + (text[at++] - '0');
    }
    return at > start && value <= largest;
}

// [HH:]MM:SS[.frac] as av_parse_time reads a duration: hours of up to four digits, minutes and seconds of
// one or two up to 59, the fraction to the microsecond (further digits ignored). Text of digits, colons
// and points only.
std::optional<long long> ParseClockMicroseconds(std::string_view text)
{
    const auto fields = [&](bool withHours, std::size_t& at) -> std::optional<long long> {
        long long hours = 0;
        long long minutes = 0;
        long long seconds = 0;
        at = 0;
        if (withHours && !(ReadField(text, at, 4, 9999, hours) && at < text.size() && text[at++] == ':')) {
            return std::nullopt;
        }
        if (!(ReadField(text, at, 2, 59, minutes) && at < text.size() && text[at++] == ':' &&
              ReadField(text, at, 2, 59, seconds))) {
            return std::nullopt;
        }
        return ((hours * 60 + minutes) * 60 + seconds) * 1'000'000;
    };
    std::size_t at = 0;
    std::optional<long long> microseconds = fields(true, at);
    if (!microseconds) {
        microseconds = fields(false, at);
    }
    if (!microseconds) {
        return std::nullopt;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        for (long long weight = 100'000; weight >= 1 && at < text.size() && text[at] >= '0' && text[at] <= '9';
             weight /= 10) {
            *microseconds += weight * (text[at++] - '0');
        }
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    return microseconds;
}

} // namespace

std::optional<std::chrono::microseconds> ParseDuration(std::string_view text)
{
    // Beyond a thousand years is a typo, and would not fit the microseconds.
    constexpr double limit = 1000.0 * 365 * 24 * 3600e6;
    if (text.find(':') != std::string_view::npos) {
        // A duration has no sign and no blanks.
        if (text.find_first_not_of("0123456789:.") != std::string_view::npos) {
            return std::nullopt;
        }
        const std::optional<long long> microseconds = ParseClockMicroseconds(text);
        if (!microseconds || *microseconds < 1) {
            return std::nullopt;
        }
        return std::chrono::microseconds(*microseconds);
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
