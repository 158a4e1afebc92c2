#pragma once

#include <Interfaces/ICaptureRegistry.h>
#include <Interfaces/Koros.h>
#include <Pellix/Export.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Koros {

// The host's registry. Safe from any thread; factories are called outside its lock, on copies, and a
// replaced factory is destroyed outside it on the registering thread, so either may call the registry.
class PELLIX_API CaptureRegistry final : public ICaptureRegistry {
public:
    std::vector<std::string> GetImplNames() const override;
    DeviceMonitorFactory GetDeviceMonitorFactory(const std::string& implName) const override;
    CaptureSessionFactory GetCaptureSessionFactory(const std::string& implName) const override;
    // An empty factory raises std::invalid_argument and changes nothing.
    void RegisterDeviceMonitorFactory(const std::string& implName, DeviceMonitorFactory factory) override;
    void RegisterCaptureSessionFactory(const std::string& implName, CaptureSessionFactory factory) override;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, DeviceMonitorFactory> m_monitorFactories;
    std::map<std::string, CaptureSessionFactory> m_sessionFactories;
};

} // namespace Koros
