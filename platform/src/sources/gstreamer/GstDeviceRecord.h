#pragma once

#include "DeviceFormat.h"
#include "Platform/Sources/DeviceSource.h"
#include "GstHandle.h"

#include <mutex>
#include <string>
#include <vector>

namespace KorosPlatform {

// What the GStreamer source keeps for one AVCaptureDevice (its source data): the GstDevice that
// makes its element and the caps structure behind each published format. The formats are fixed
// at creation; the GstDevice may be replaced when the provider reports it changed.
class GstDeviceRecord final : public DeviceSourceData {
public:
    GstDeviceRecord(GstHandle<GstDevice> device, std::vector<DeviceFormat> formats);

    GstHandle<GstDevice> device() const;
    void replaceDevice(GstHandle<GstDevice> device);
    bool holds(const GstDevice* device) const;

    // Null when the format is not one of this device's.
    const DeviceFormat* find(const AVCaptureDeviceFormat* format) const;
    const std::vector<DeviceFormat>& formats() const { return m_formats; }

    // A new element of the device (the caller owns it), or an empty handle.
    GstHandle<GstElement> createElement() const;

private:
    const std::vector<DeviceFormat> m_formats;
    mutable std::mutex m_mutex;
    GstHandle<GstDevice> m_device;
};

} // namespace KorosPlatform
