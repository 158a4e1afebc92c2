#include "report/NumberText.h"

#include <cstdio>

namespace KorosCapture {

std::string FormatFixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string FormatMegabytes(std::uint64_t bytes)
{
    return FormatFixed(static_cast<double>(bytes) / 1e6, 1) + " MB";
}

} // namespace KorosCapture
