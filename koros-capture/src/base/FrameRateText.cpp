/*
 * Turns frame rate text into an exact fraction through FFmpeg's parser, and fractions back into
 * text for JSON and for people.
 */
#include "base/FrameRateText.h"

#include "base/AvutilLibrary.h"

#include <cstdio>

namespace KorosCapture {

std::optional<FrameRate> ParseFrameRate(std::string_view text)
{
    // FFmpeg skips blanks and reads exponents; an option's value is taken as written.
    if (text.find_first_of(" \t\n\r\f\v") != std::string_view::npos ||
        (text.find_first_of("0123456789") != std::string_view::npos && text.find_first_of("eE") != std::string_view::npos)) {
        return std::nullopt;
    }
    AVRational rate{0, 1};
    const std::string terminated(text);
    // The empty check comes first, so empty text does not load FFmpeg's library. For other text
    // Get may throw CommandFailure rather than give an empty result.
    if (text.empty() || AvutilLibrary::Get().parseVideoRate(&rate, terminated.c_str()) < 0 || rate.num <= 0 || rate.den <= 0) {
        return std::nullopt;
    }
    return FrameRate(rate.num, rate.den);
}

std::string FormatFrameRate(const FrameRate& rate)
{
    return std::to_string(rate.numerator()) + "/" + std::to_string(rate.denominator());
}

std::string DescribeFrameRate(const FrameRate& rate)
{
    if (rate.denominator() == 1) {
        return std::to_string(rate.numerator());
    }
    char decimal[32];
    std::snprintf(decimal, sizeof decimal, "%.3f", boost::rational_cast<double>(rate));
    std::string text(decimal);
    // 30000/1001 prints as 29.970 and loses one zero; the loop stops at the decimal separator at
    // the latest.
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return text + " (" + FormatFrameRate(rate) + ")";
}

} // namespace KorosCapture
