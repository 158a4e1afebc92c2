#pragma once

#include "CaptureAVF/objc_scoped_ptr.h"

#include <Interfaces/ICaptureDevice.h>
#include <Interfaces/IDeviceListener.h>
#include <Interfaces/IDeviceMonitor.h>
#include <Pellix/RefCountImpl.h>

#include <Platform/AVFoundation/AVCaptureDevice.h>
#include <Platform/Foundation/NSArray.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Koros::AVF {

// Keeps the list of capture devices and follows the platform's connect and disconnect notifications.
// Owns a handle to every listed device and the platform references to its two notification tokens;
// observers are not owned. The notification handlers hold a plain pointer to the monitor, which is why
// the destructor removes both registrations before anything else. A last handle dropped inside an
// observer call destroys the monitor when the handler that made the call returns, on that handler's
// thread: the rest of the pass, and observers that read the monitor in it, still find it whole.
class DeviceMonitor : public virtual IDeviceMonitor {
public:
    // The listener is not used.
    static SP<IDeviceMonitor> Create(const SP<IDeviceListener>& listener);

    DeviceMonitor();
    ~DeviceMonitor() override;

    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    std::int32_t AddRef() const override;
    std::int32_t GetRefCount() const override;
    std::int32_t Release() const override;

    std::vector<SP<ICaptureDevice>> availableDevices(int captureType) const override;
    std::string GetImplName() const override;

private:
    void enumerateAvailableDevices();
    void subscribeDeviceNotification();
    void handleDeviceInserted(AVCaptureDevice* device);
    void handleDeviceRemoved(AVCaptureDevice* device);

    Pellix::RefCountImpl m_refCount;
    // Guards m_devices only and is never held while observers run: when the monitor was made on a thread
    // without an operation queue, the handlers run on the platform's posting thread while the host may
    // be reading the list on its own.
    mutable std::mutex m_devicesMutex;
    std::vector<SP<ICaptureDevice>> m_devices;
    objc_scoped_ptr<NSArray> m_notificationTokens;
};

} // namespace Koros::AVF
