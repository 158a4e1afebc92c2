/*
 * Picks settings out of a device's list by kind and size, and puts a capture type into words. The
 * pointers returned point into the settings vector and last only as long as it is unchanged; null
 * means that no setting has the kind.
 */
#include "backend/DeviceDescription.h"

#include <Interfaces/CaptureType.h>

namespace KorosCapture {

const SettingDescription* DeviceDescription::FirstSetting(int kind) const noexcept
{
    for (const SettingDescription& setting : settings) {
        if ((setting.captureType & kind) != 0) {
            return &setting;
        }
    }
    return nullptr;
}

const SettingDescription* DeviceDescription::DefaultSetting(int kind) const noexcept
{
    constexpr int LargestDefaultWidth = 1920;
    constexpr int LargestDefaultHeight = 1080;
    const SettingDescription* largest = nullptr;
    for (const SettingDescription& setting : settings) {
        // Width and height are limited separately, so a 1080x1920 portrait frame is left out
        // although its area equals the limit.
        if ((setting.captureType & kind) == 0 || !setting.IsVideo() || setting.width > LargestDefaultWidth ||
            setting.height > LargestDefaultHeight) {
            continue;
        }
        const long long area = static_cast<long long>(setting.width) * setting.height;
        // Strictly greater keeps the first of equal areas. From 3840x2160, 1280x720 and 1920x1080
        // the first is skipped, 921600 is held and then 2073600 replaces it.
        if (largest == nullptr || area > static_cast<long long>(largest->width) * largest->height) {
            largest = &setting;
        }
    }
    return largest != nullptr ? largest : FirstSetting(kind);
}

std::string DeviceDescription::KindsText(int captureType)
{
    const bool audio = (captureType & Koros::CaptureType::CAPTURE_AUDIO) != 0;
    const bool video = (captureType & Koros::CaptureType::CAPTURE_VIDEO) != 0;
    if (audio && video) {
        return "audio+video";
    }
    if (video) {
        return "video";
    }
    if (audio) {
        return "audio";
    }
    return "none";
}

} // namespace KorosCapture
