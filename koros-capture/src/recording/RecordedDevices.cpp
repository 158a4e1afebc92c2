/*
 * Builds the JSON description of the recorded devices: each device with its full list of settings,
 * plus the indexes of the settings used. Each setting starts from SettingJson and gains extra
 * video or audio keys read from its codec.
 */
#include "recording/RecordedDevices.h"

#include "backend/DeviceJson.h"
#include "base/JsonText.h"

#include <Conf/ChannelLayout.h>
#include <Interfaces/IAudioCaptureSettings.h>
#include <Interfaces/IVideoCaptureSettings.h>

namespace KorosCapture {

namespace {

// Tests whether an index is present, not its value, so index 0 is written as 0 and only a missing
// one becomes null.
nlohmann::json IndexOrNull(const std::optional<std::size_t>& index)
{
    return index ? nlohmann::json(*index) : nlohmann::json();
}

// SettingJson plus what the list leaves out and a replayed device needs to describe the same format:
// the pixel shape, and the audio samples' layout and format.
nlohmann::json RecordedSettingJson(const SettingDescription& setting)
{
    nlohmann::json json = SettingJson(setting);
    // Default-constructed values are JSON null, which is what gets written when the matching cast
    // or check below does not fill them in.
    nlohmann::json pixelAspect;
    nlohmann::json channelLayout;
    nlohmann::json sampleFormat;
    if (const auto* video = dynamic_cast<const Koros::IVideoCaptureSettings*>(setting.settings.get())) {
        const Pellix::Conf::FrameInfo frame = video->GetFormatCodec()->GetFrameInfo();
        // A ratio with a zero or negative part is left null; 16 and 11 become the text "16/11".
        if (frame.aspectNumerator > 0 && frame.aspectDenominator > 0) {
            pixelAspect = std::to_string(frame.aspectNumerator) + "/" + std::to_string(frame.aspectDenominator);
        }
    }
    if (const auto* audio = dynamic_cast<const Koros::IAudioCaptureSettings*>(setting.settings.get())) {
        const auto codec = audio->GetFormatCodec();
        channelLayout = static_cast<int>(codec->GetChannelLayout());
        sampleFormat = static_cast<int>(codec->GetSampleInfo().format);
    }
    // The setting's kind decides which keys appear, while the casts above decide their values, so
    // a key can be present with null.
    if (setting.IsVideo()) {
        json["pixelAspect"] = pixelAspect;
    }
    if (setting.IsAudio()) {
        json["channelLayout"] = channelLayout;
        json["sampleFormat"] = sampleFormat;
    }
    return json;
}

} // namespace

nlohmann::json RecordedDevicesJson(const std::vector<RecordedDevice>& devices, const RecordedFileNames& files)
{
    nlohmann::json list = nlohmann::json::array();
    for (const RecordedDevice& recorded : devices) {
        // The pointer is dereferenced unchecked, so callers must set device and keep it alive
        // during this call.
        const DeviceDescription& device = *recorded.device;
        nlohmann::json settings = nlohmann::json::array();
        // Keeps every setting in its original order, because the "recorded" indexes below refer to
        // positions in this array.
        for (const SettingDescription& setting : device.settings) {
            settings.push_back(RecordedSettingJson(setting));
        }
        list.push_back({
            {"id", device.id},
            {"name", device.name},
            {"captureType", device.captureType},
            {"kinds", DeviceDescription::KindsText(device.captureType)},
            {"settings", settings},
            {"recorded",
             {{"video", IndexOrNull(recorded.videoSetting)}, {"audio", IndexOrNull(recorded.audioSetting)}}},
        });
    }
    return {
        {"schemaVersion", JSON_SCHEMA_VERSION},
        {"files", {{"recording", files.recording}, {"events", files.events}, {"summary", files.summary}}},
        {"devices", list},
    };
}

} // namespace KorosCapture
