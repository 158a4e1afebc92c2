/*
 * Keeps one device's formats and its replaceable GstDevice together. Only the GstDevice changes
 * after construction, so m_mutex guards it alone and the formats are read without a lock.
 */
#include "GstDeviceRecord.h"

namespace KorosPlatform {

GstDeviceRecord::GstDeviceRecord(GstHandle<GstDevice> device, std::vector<DeviceFormat> formats,
                                 std::optional<SoundServer> server)
    : m_formats(std::move(formats)), m_server(server), m_device(std::move(device))
{
}

GstHandle<GstDevice> GstDeviceRecord::device() const
{
    std::lock_guard lock(m_mutex);
    return m_device;
}

void GstDeviceRecord::replaceDevice(GstHandle<GstDevice> device)
{
    std::lock_guard lock(m_mutex);
    // The old reference ends up in the parameter, which outlives the lock, so its release runs
    // without m_mutex held.
    std::swap(m_device, device);
}

bool GstDeviceRecord::holds(const GstDevice* device) const
{
    std::lock_guard lock(m_mutex);
    return m_device.get() == device;
}

const DeviceFormat* GstDeviceRecord::find(const AVCaptureDeviceFormat* format) const
{
    for (const DeviceFormat& entry : m_formats) {
        if (entry.format.get() == format) {
            return &entry;
        }
    }
    return nullptr;
}

GstHandle<GstElement> GstDeviceRecord::createElement() const
{
    // A reference of our own keeps the device alive if replaceDevice() runs meanwhile.
    const GstHandle<GstDevice> current = device();
    if (!current) {
        return {};
    }
    return GstHandle<GstElement>::adopt(gst_device_create_element(current.get(), nullptr));
}

} // namespace KorosPlatform
