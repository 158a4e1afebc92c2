/*
 * Converts frame rates between text and exact fractions, refusing non-positive parts before
 * boost::rational sees them, as its constructor throws on a zero denominator.
 */
#include "cli/FrameRateText.h"

#include <charconv>
#include <limits>

namespace KorosCapture {

namespace {

std::optional<long long> ParsePositive(std::string_view text)
{
    long long value = 0;
    const char* const end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first foreign character, so "30fps" fails on ptr, and a number too
    // large for long long fails on error.
    if (text.empty() || error != std::errc() || ptr != end || value <= 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<FrameRate> ParseFrameRate(std::string_view text)
{
    const std::size_t slash = text.find('/');
    // Without a slash the count is npos and substr takes the whole text.
    const std::optional<long long> numerator = ParsePositive(text.substr(0, slash));
    if (!numerator) {
        return std::nullopt;
    }
    long long denominator = 1;
    if (slash != std::string_view::npos) {
        const std::optional<long long> parsed = ParsePositive(text.substr(slash + 1));
        if (!parsed) {
            return std::nullopt;
        }
        denominator = *parsed;
    }
    return FrameRate(*numerator, denominator);
}

std::string FormatFrameRate(const FrameRate& rate)
{
    // A whole rate keeps its denominator: "60/2" is read as 30 and written "30/1".
    return std::to_string(rate.numerator()) + "/" + std::to_string(rate.denominator());
}

} // namespace KorosCapture
