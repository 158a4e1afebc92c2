#pragma once

#include <Interfaces/CaptureSessionInitializer.h>
#include <Interfaces/ICaptureSession.h>
#include <Interfaces/IDeviceListener.h>
#include <Interfaces/IDeviceMonitor.h>
#include <Interfaces/Koros.h>
#include <Pellix/Export.h>

#include <functional>
#include <string>
#include <vector>

namespace Koros {

using DeviceMonitorFactory = std::function<SP<IDeviceMonitor>(const SP<IDeviceListener>&)>;
using CaptureSessionFactory = std::function<SP<ICaptureSession>(const CaptureSessionInitializer&)>;

// Where back ends register their factories, by implementation name.
class PELLIX_API ICaptureRegistry {
public:
    virtual ~ICaptureRegistry() = default;
    // Names with at least one factory, in ascending order.
    virtual std::vector<std::string> GetImplNames() const = 0;
    // A copy of the factory registered under `implName`; empty when there is none.
    virtual DeviceMonitorFactory GetDeviceMonitorFactory(const std::string& implName) const = 0;
    virtual CaptureSessionFactory GetCaptureSessionFactory(const std::string& implName) const = 0;
    // Keep a copy of `factory`, replacing one registered earlier under the same name.
    virtual void RegisterDeviceMonitorFactory(const std::string& implName, DeviceMonitorFactory factory) = 0;
    virtual void RegisterCaptureSessionFactory(const std::string& implName, CaptureSessionFactory factory) = 0;
};

} // namespace Koros
