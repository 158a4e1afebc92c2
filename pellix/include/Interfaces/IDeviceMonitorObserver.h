#pragma once

#include <Interfaces/ICaptureDevice.h>
#include <Interfaces/Koros.h>
#include <Pellix/Export.h>

namespace Koros {

// Called on the device monitor's notification queue.
class PELLIX_API IDeviceMonitorObserver {
public:
    virtual ~IDeviceMonitorObserver() = default;
    virtual void OnDeviceInserted(const SP<ICaptureDevice>& device) = 0;
    virtual void OnDeviceRemoved(const SP<ICaptureDevice>& device) = 0;
};

} // namespace Koros
