#include "backend/DeviceCatalog.h"

#include "cli/TextEscape.h"
#include "cli/UsageError.h"

#include <Interfaces/CaptureType.h>
#include <Interfaces/IAudioCaptureSettings.h>
#include <Interfaces/IVideoCaptureSettings.h>

#include <algorithm>

namespace KorosCapture {

namespace {

std::string KindName(int kind)
{
    return (kind & Koros::CaptureType::CAPTURE_VIDEO) != 0 ? "video" : "audio";
}

std::string WithArticle(int kind)
{
    return (kind & Koros::CaptureType::CAPTURE_VIDEO) != 0 ? "a video" : "an audio";
}

} // namespace

DeviceDescription DeviceCatalog::Describe(const Pellix::SP<Koros::ICaptureDevice>& device)
{
    DeviceDescription description;
    description.device = device;
    description.id = device->GetID();
    description.name = device->GetDisplayName();
    description.captureType = device->GetSupportedCaptureType();
    const std::vector<Pellix::SP<Koros::ICaptureSettings>> settings =
        device->GetAvailableSettings(Koros::CaptureType::CAPTURE_AUDIO_VIDEO);
    for (const Pellix::SP<Koros::ICaptureSettings>& setting : settings) {
        if (!setting) {
            continue;
        }
        SettingDescription entry;
        entry.index = description.settings.size();
        entry.name = setting->GetDisplayName();
        entry.captureType = setting->GetSupportedCaptureType();
        entry.settings = setting;
        if (const auto* video = dynamic_cast<const Koros::IVideoCaptureSettings*>(setting.get())) {
            entry.frameRates = video->GetSupportedFrameRates();
            std::sort(entry.frameRates.begin(), entry.frameRates.end());
            if (const auto codec = video->GetFormatCodec()) {
                const Pellix::Conf::FrameInfo info = codec->GetFrameInfo();
                entry.width = info.width;
                entry.height = info.height;
            }
        } else if (const auto* audio = dynamic_cast<const Koros::IAudioCaptureSettings*>(setting.get())) {
            if (const auto codec = audio->GetFormatCodec()) {
                const Pellix::Conf::SampleInfo info = codec->GetSampleInfo();
                entry.sampleRate = info.sampleRate;
                entry.channels = info.channels;
            }
        }
        description.settings.push_back(std::move(entry));
    }
    return description;
}

DeviceCatalog::DeviceCatalog(const std::vector<Pellix::SP<Koros::ICaptureDevice>>& devices)
{
    for (const Pellix::SP<Koros::ICaptureDevice>& device : devices) {
        if (!device) {
            continue;
        }
        DeviceDescription description = Describe(device);
        if (Find(description.id) == nullptr) {
            m_devices.push_back(std::move(description));
        }
    }
    for (const int kind : {Koros::CaptureType::CAPTURE_VIDEO, Koros::CaptureType::CAPTURE_AUDIO}) {
        const DeviceDescription* chosen = DefaultDevice(kind);
        for (DeviceDescription& device : m_devices) {
            if (&device == chosen) {
                device.defaultFor |= kind;
            }
        }
    }
}

DeviceCatalog DeviceCatalog::FromMonitor(const Koros::IDeviceMonitor& monitor)
{
    return DeviceCatalog(monitor.availableDevices(Koros::CaptureType::CAPTURE_AUDIO_VIDEO));
}

const DeviceDescription* DeviceCatalog::Find(std::string_view id) const noexcept
{
    for (const DeviceDescription& device : m_devices) {
        if (device.id == id) {
            return &device;
        }
    }
    return nullptr;
}

std::string DeviceCatalog::availableIds() const
{
    if (m_devices.empty()) {
        return "no capture devices are available";
    }
    std::string list;
    for (const DeviceDescription& device : m_devices) {
        list += (list.empty() ? "" : ", ") + EscapeForTerminal(device.id);
    }
    return "available devices: " + list;
}

const DeviceDescription& DeviceCatalog::Require(std::string_view id) const
{
    if (const DeviceDescription* device = Find(id)) {
        return *device;
    }
    throw UsageError("unknown device " + Quoted(id) + "; " + availableIds());
}

DeviceCatalog::Choice DeviceCatalog::Choose(const DeviceSelection& selection, int kind) const
{
    Choice choice;
    std::optional<std::size_t> index;
    choice.device = Find(selection.text);
    if (choice.device == nullptr && selection.splitDevice) {
        choice.device = Find(*selection.splitDevice);
        index = selection.splitIndex;
    }
    if (choice.device == nullptr) {
        throw UsageError("unknown device " + Quoted(selection.splitDevice.value_or(selection.text)) + "; " +
                         availableIds());
    }
    const DeviceDescription& device = *choice.device;
    const std::string named = Quoted(device.id) + " (" + EscapeForTerminal(device.name) + ")";
    if ((device.captureType & kind) == 0) {
        throw UsageError("device " + named + " cannot capture " + KindName(kind) + "; it captures " +
                         DeviceDescription::KindsText(device.captureType));
    }
    if (!index) {
        choice.setting = device.DefaultSetting(kind);
        if (choice.setting == nullptr) {
            throw UsageError("device " + named + " offers no " + KindName(kind) + " setting");
        }
        return choice;
    }
    if (*index >= device.settings.size()) {
        throw UsageError("device " + named + " has no setting " + std::to_string(*index) +
                         (device.settings.empty() ? "; it has no settings"
                                                  : "; its settings are 0 to " +
                                                        std::to_string(device.settings.size() - 1)) +
                         " (see: koros-capture settings " + EscapeForTerminal(device.id) + ")");
    }
    choice.setting = &device.settings[*index];
    if ((choice.setting->captureType & kind) == 0) {
        throw UsageError("setting " + std::to_string(*index) + " of device " + Quoted(device.id) + " (" +
                         EscapeForTerminal(choice.setting->name) + ") is not " + WithArticle(kind) + " setting");
    }
    return choice;
}

const DeviceDescription* DeviceCatalog::DefaultDevice(int kind) const noexcept
{
    for (const DeviceDescription& device : m_devices) {
        if ((device.captureType & Koros::CaptureType::CAPTURE_AUDIO_VIDEO) == kind && device.FirstSetting(kind)) {
            return &device;
        }
    }
    for (const DeviceDescription& device : m_devices) {
        if ((device.captureType & kind) != 0 && device.FirstSetting(kind)) {
            return &device;
        }
    }
    return nullptr;
}

std::optional<FrameRate> DeviceCatalog::DefaultFrameRate(const SettingDescription& setting)
{
    const FrameRate highestDefault(30);
    std::optional<FrameRate> chosen;
    for (const FrameRate& rate : setting.frameRates) {
        if (rate <= highestDefault && (!chosen || rate > *chosen)) {
            chosen = rate;
        }
    }
    return chosen;
}

FrameRate DeviceCatalog::RequireFrameRate(const DeviceDescription& device, const SettingDescription& setting,
                                          const FrameRate& wanted)
{
    if (std::find(setting.frameRates.begin(), setting.frameRates.end(), wanted) != setting.frameRates.end()) {
        return wanted;
    }
    std::string rates;
    for (const FrameRate& rate : setting.frameRates) {
        rates += (rates.empty() ? "" : ", ") + FormatFrameRate(rate);
    }
    throw UsageError("frame rate " + FormatFrameRate(wanted) + " is not offered by setting " +
                     std::to_string(setting.index) + " (" + EscapeForTerminal(setting.name) + ") of device " +
                     Quoted(device.id) + "; offered rates: " + (rates.empty() ? "none" : rates));
}

} // namespace KorosCapture
