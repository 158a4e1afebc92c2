#pragma once

#include "backend/DeviceDescription.h"

#include <nlohmann/json.hpp>

namespace KorosCapture {

// {"index", "name", "captureType", and for video "frameRates" ("n/d", ascending), "width", "height";
// for audio "sampleRate", "channels"}.
nlohmann::json SettingJson(const SettingDescription& setting);

// {"id", "name", "captureType", "kinds", "settings": [...]}.
nlohmann::json DeviceJson(const DeviceDescription& device);

} // namespace KorosCapture
