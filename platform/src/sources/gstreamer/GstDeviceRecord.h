#pragma once

#include "DeviceFormat.h"
#include "Platform/Sources/DeviceSource.h"
#include "GstHandle.h"
#include "ServerWatch.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KorosPlatform {

// What the GStreamer source keeps for one AVCaptureDevice (its source data): the GstDevice that
// makes its element and the caps structure behind each published format. The formats are fixed
// at creation, and so is the sound server the device is of (none for V4L2, ALSA, ...); the GstDevice
// may be replaced when the provider reports it changed.
class GstDeviceRecord final : public DeviceSourceData {
public:
    GstDeviceRecord(GstHandle<GstDevice> device, std::vector<DeviceFormat> formats,
                    std::optional<SoundServer> server = std::nullopt);

    GstHandle<GstDevice> device() const;
    void replaceDevice(GstHandle<GstDevice> device);
    bool holds(const GstDevice* device) const;

    // Null when the format is not one of this device's.
    const DeviceFormat* find(const AVCaptureDeviceFormat* format) const;
    const std::vector<DeviceFormat>& formats() const { return m_formats; }
    std::optional<SoundServer> server() const { return m_server; }

    // A new element of the device (the caller owns it), or an empty handle.
    GstHandle<GstElement> createElement() const;

private:
    const std::vector<DeviceFormat> m_formats;
    const std::optional<SoundServer> m_server;
    mutable std::mutex m_mutex;
    GstHandle<GstDevice> m_device;
};

} // namespace KorosPlatform
