/*
 * Builds the JSON form of a device and, nested in it, of its settings. The values come from the
 * stored descriptions, so nothing is asked of the back end here. Strings go in without terminal
 * escaping, since the JSON library escapes control characters itself when it writes.
 */
#include "backend/DeviceJson.h"

namespace KorosCapture {

nlohmann::json SettingJson(const SettingDescription& setting)
{
    nlohmann::json json = {
        {"index", setting.index},
        {"name", setting.name},
        {"captureType", setting.captureType},
        {"kinds", DeviceDescription::KindsText(setting.captureType)},
    };
    if (setting.IsVideo()) {
        // Made an array explicitly so that a setting without rates gives [] and not null.
        nlohmann::json rates = nlohmann::json::array();
        for (const FrameRate& rate : setting.frameRates) {
            rates.push_back(FormatFrameRate(rate));
        }
        json["frameRates"] = rates;
        json["width"] = setting.width;
        json["height"] = setting.height;
    }
    // Tested apart from video, not as its alternative, and keys of a kind that does not apply are
    // left out rather than set to null.
    if (setting.IsAudio()) {
        json["sampleRate"] = setting.sampleRate;
        json["channels"] = setting.channels;
    }
    return json;
}

nlohmann::json DeviceJson(const DeviceDescription& device)
{
    nlohmann::json settings = nlohmann::json::array();
    for (const SettingDescription& setting : device.settings) {
        settings.push_back(SettingJson(setting));
    }
    return {
        {"id", device.id},
        {"name", device.name},
        {"captureType", device.captureType},
        {"kinds", DeviceDescription::KindsText(device.captureType)},
        {"defaultFor", device.defaultFor != 0 ? nlohmann::json(DeviceDescription::KindsText(device.defaultFor)) : nlohmann::json()},
        {"settings", settings},
    };
}

} // namespace KorosCapture
