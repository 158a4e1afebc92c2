/*
 * Tests a setting's capture type bits for its kind, and recovers a channel count from the wording
 * of a display name.
 */
#include "backend/SettingDescription.h"

#include <Interfaces/CaptureType.h>

#include <charconv>

namespace KorosCapture {

bool SettingDescription::IsVideo() const noexcept
{
    return (captureType & Koros::CaptureType::CAPTURE_VIDEO) != 0;
}

bool SettingDescription::IsAudio() const noexcept
{
    return (captureType & Koros::CaptureType::CAPTURE_AUDIO) != 0;
}

int ChannelCountInName(std::string_view name) noexcept
{
    // Plural only, so "1 channel" gives 0.
    constexpr std::string_view WORD = " channels";
    for (std::size_t at = name.find(WORD); at != std::string_view::npos; at = name.find(WORD, at + 1)) {
        std::size_t digits = at;
        while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') {
            --digits;
        }
        int count = 0;
        const auto [end, error] = std::from_chars(name.data() + digits, name.data() + at, count);
        // The number must start the name or follow a blank: "5.1 channels" is passed over rather
        // than read as 1. A missing or overflowing number also moves the search on.
        if (digits < at && error == std::errc() && end == name.data() + at &&
            (digits == 0 || name[digits - 1] == ' ')) {
            return count;
        }
    }
    return 0;
}

} // namespace KorosCapture
