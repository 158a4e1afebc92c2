#include "Platform/Sources/DeviceSource.h"

#include "Platform/Sources/DeviceSourceRegistry.h"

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
    auto made = DeviceSourceRegistry::process().make(choice ? choice : "");
    if (made.source) {
        return *made.source;
    }
    LOG(ERROR) << "KOROS_DEVICE_SOURCE=\"" << (choice ? choice : "") << "\": " << made.error << "; no devices";
    static NoDeviceSource none;
    return none;
}

} // namespace

DeviceSource& DeviceSource::active()
{
    static DeviceSource& source = Choose();
    return source;
}

} // namespace KorosPlatform
