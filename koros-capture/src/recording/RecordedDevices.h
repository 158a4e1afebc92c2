#pragma once

#include "backend/DeviceDescription.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace KorosCapture {

// One device a recording was made from and the settings it recorded with (indexes into its settings).
struct RecordedDevice {
    const DeviceDescription* device = nullptr;
    std::optional<std::size_t> videoSetting;
    std::optional<std::size_t> audioSetting;
};

// The other files of the recording, by their names in its folder.
struct RecordedFileNames {
    std::string recording;
    std::string events;
    std::string summary;
};

// devices.json (docs/json.md): every recorded device with all of its settings as the back end described
// them, enough for the replay device source to offer the same devices again.
nlohmann::json RecordedDevicesJson(const std::vector<RecordedDevice>& devices, const RecordedFileNames& files);

} // namespace KorosCapture
