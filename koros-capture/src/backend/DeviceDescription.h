#pragma once

#include "backend/SettingDescription.h"

#include <Interfaces/ICaptureDevice.h>

#include <string>
#include <vector>

namespace KorosCapture {

// One capture device as the back end reports it, with its settings in the back end's order.
struct DeviceDescription {
    std::string id;
    std::string name;
    int captureType = 0;
    // The kinds (CaptureType bits) for which `record` without a device option takes this device.
    int defaultFor = 0;
    std::vector<SettingDescription> settings;
    Pellix::SP<Koros::ICaptureDevice> device;

    // The first setting of that kind (CaptureType bit), or null.
    const SettingDescription* FirstSetting(int kind) const noexcept;
    // The setting taken when none is named: for video the largest frame at or under 1920x1080 (the first
    // of equal ones), since a device offering open ranges lists sizes up to 4K that few need and some
    // servers cannot feed; the first setting when none fits, and for audio.
    const SettingDescription* DefaultSetting(int kind) const noexcept;

    // "audio", "video", "audio+video" (or "none") for a capture type.
    static std::string KindsText(int captureType);
};

} // namespace KorosCapture
