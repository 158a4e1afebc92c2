#pragma once

#include "backend/DeviceDescription.h"
#include "backend/DeviceSelection.h"
#include "base/FrameRateText.h"

#include <Interfaces/ICaptureDevice.h>
#include <Interfaces/IDeviceMonitor.h>

#include <string>
#include <optional>
#include <string_view>
#include <vector>

namespace KorosCapture {

// The devices a back end offers, described once, and the choice of a device and setting from the
// command line. Holds handles to the back end's devices and settings: release it before the back end.
class DeviceCatalog {
public:
    struct Choice {
        const DeviceDescription* device = nullptr;
        const SettingDescription* setting = nullptr;
    };

    // A device listed twice (the back end may list a muxed device in more than one group) is kept once.
    explicit DeviceCatalog(const std::vector<Pellix::SP<Koros::ICaptureDevice>>& devices);
    static DeviceCatalog FromMonitor(const Koros::IDeviceMonitor& monitor);

    const std::vector<DeviceDescription>& Devices() const noexcept { return m_devices; }
    // What the device source reported while listing (its ERROR lines), said where no device is found;
    // empty when it reported nothing.
    void SetSourceProblems(std::string problems) { m_sourceProblems = std::move(problems); }
    const std::string& SourceProblems() const noexcept { return m_sourceProblems; }
    // "" or " (the device source reported: ...)", for a message about an empty list.
    std::string SourceProblemsText() const;
    const DeviceDescription* Find(std::string_view id) const noexcept;
    // The device `text` names: its ID, its position in Devices() ("0", "1"), or a part of its name
    // (any case) that no other device's name has. Raises UsageError naming the candidates when several
    // names have it and the available devices when none does.
    const DeviceDescription& Require(std::string_view text) const;
    // The device and setting a DEVICE[:INDEX] argument names for one kind (a CaptureType bit); without
    // an index, for video the first setting of the wished size (preferring one that offers the wished
    // rate) when a size is wished, else the device's default setting of that kind
    // (DeviceDescription::DefaultSetting). Raises UsageError.
    Choice Choose(const DeviceSelection& selection, int kind, const VideoWish& wish = {}) const;
    // The first device whose only kind is `kind`, else the first that has it at all; null when none.
    const DeviceDescription* DefaultDevice(int kind) const noexcept;

    // The listed rate `wanted` means: itself, or the nearest within 0.1% (29.97 for 30000/1001).
    static std::optional<FrameRate> MatchFrameRate(const SettingDescription& setting, const FrameRate& wanted);
    // MatchFrameRate's rate; raises UsageError listing the rates when there is none.
    static FrameRate RequireFrameRate(const DeviceDescription& device, const SettingDescription& setting,
                                      const FrameRate& wanted);

    // The rate taken when none is asked for: the highest listed rate at or under 30 fps, since the back
    // end starts a setting at its highest, which for an open range is far more than most want; empty
    // (keep the back end's) when no listed rate is that low.
    static std::optional<FrameRate> DefaultFrameRate(const SettingDescription& setting);

    static DeviceDescription Describe(const Pellix::SP<Koros::ICaptureDevice>& device);

private:
    // Null when nothing matches; raises UsageError when several names have `text`.
    const DeviceDescription* lookUp(std::string_view text) const;
    [[noreturn]] void refuseUnknown(std::string_view text) const;
    const SettingDescription& settingOfSize(const DeviceDescription& device, int kind, const VideoWish& wish) const;
    std::string availableIds() const;

    std::vector<DeviceDescription> m_devices;
    std::string m_sourceProblems;
};

} // namespace KorosCapture
