#pragma once

#include <Core/EventHandlerList.h>
#include <Interfaces/ICaptureDevice.h>
#include <Interfaces/IDeviceMonitorObserver.h>
#include <Interfaces/Koros.h>
#include <Pellix/Export.h>

#include <string>
#include <vector>

namespace Koros {

class PELLIX_API IDeviceMonitor : public virtual IRefCountable, public Core::EventHandlerList<IDeviceMonitorObserver> {
public:
    // The known devices whose capture type shares a bit with `captureType`, in the order they came.
    virtual std::vector<SP<ICaptureDevice>> availableDevices(int captureType) const = 0;
    virtual std::string GetImplName() const = 0;
};

} // namespace Koros
