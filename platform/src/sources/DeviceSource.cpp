/*
 * Picks the process's device source from an environment variable on first use and keeps it from
 * then on. The registry is asked for the name, after an attempt to load a module if the name is
 * not registered yet. When no source can be made, the reason is logged and an empty source stands
 * in, so callers get a usable reference either way.
 */
#include "Platform/Sources/DeviceSource.h"

#include "Platform/Sources/DeviceSourceRegistry.h"
#include "SourceModules.h"

#include <glog/logging.h>

#include <cstdlib>
#include <string>

namespace KorosPlatform {

namespace {

// What a process whose source could not be made sees: no devices, and no capture.
class NoDeviceSource final : public DeviceSource {
public:
    std::vector<NSRef<AVCaptureDevice>> presentDevices() override { return {}; }
    std::unique_ptr<CaptureRun> createRun(const CaptureRunRequest&) override { return nullptr; }
};

DeviceSource& Choose()
{
    const char* choice = std::getenv("KOROS_DEVICE_SOURCE");
    const std::string name = choice ? choice : "";
    auto& registry = DeviceSourceRegistry::process();
    std::string loadError;
    if (!name.empty() && !registry.contains(name)) {
        loadError = LoadSourceModule(name);
    }
    // An unset or empty variable passes an empty name, which selects the registry's default.
    auto made = registry.make(name);
    if (made.source) {
        return *made.source;
    }
    LOG(ERROR) << "KOROS_DEVICE_SOURCE=\"" << name << "\": " << made.error << (loadError.empty() ? "" : "; " + loadError)
               << "; no devices";
    static NoDeviceSource none;
    return none;
}

} // namespace

DeviceSource& DeviceSource::active()
{
    // Static initialisation runs Choose once, even with several threads calling, so later changes
    // of the variable have no effect.
    static DeviceSource& source = Choose();
    return source;
}

} // namespace KorosPlatform
