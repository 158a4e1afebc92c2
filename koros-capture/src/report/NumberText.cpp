/*
 * Turns numbers, byte counts and clock times into the fixed text forms used in reports, formatting
 * through small stack buffers and returning strings.
 */
#include "report/NumberText.h"

#include <cstdio>
#include <ctime>

namespace KorosCapture {

std::string FormatFixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string FormatIsoTime(std::chrono::system_clock::time_point time)
{
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // strftime has no field for milliseconds, so whole seconds go through it and the remainder is
    // appended: 1500 ms gives second 1 and ".500Z".
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(milliseconds % 1000));
    return std::string(date) + fraction;
}

std::string FormatMegabytes(std::uint64_t bytes)
{
    return FormatFixed(static_cast<double>(bytes) / 1e6, 1) + " MB";
}

} // namespace KorosCapture
