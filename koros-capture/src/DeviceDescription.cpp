/*
 * Tests capture-kind bit masks: which setting of a device first covers a kind, and which words
 * describe a mask.
 */
#include "DeviceDescription.h"

#include <Interfaces/CaptureType.h>

namespace KorosCapture {

const SettingDescription* DeviceDescription::FirstSetting(int kind) const noexcept
{
    for (const SettingDescription& setting : settings) {
        // One shared bit is enough, so a setting for audio and video matches either kind.
        if ((setting.captureType & kind) != 0) {
            return &setting;
        }
    }
    return nullptr;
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
