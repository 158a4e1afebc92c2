/*
 * Decides which device source the process uses, from the KOROS_DEVICE_SOURCE environment variable.
 * An unknown name, or a GStreamer source that is not built in, is logged and falls back to the
 * simulated devices, so callers get a usable reference either way.
 */
#include "DeviceSource.h"

#include "simulated/SimulatedDeviceSource.h"

#include <glog/logging.h>

#include <cstdlib>
#include <string>

namespace KorosPlatform {

// Weak, so that the GStreamer source, when it is built in, replaces it.
__attribute__((weak)) std::unique_ptr<DeviceSource> CreateGStreamerDeviceSource()
{
    return nullptr;
}

namespace {

DeviceSource& Choose()
{
    const char* choice = std::getenv("KOROS_DEVICE_SOURCE");
    const std::string name = choice ? choice : "simulated";
    if (name == "gstreamer") {
        if (auto source = CreateGStreamerDeviceSource()) {
            return *source.release(); // never destroyed, like the simulation
        }
        LOG(ERROR) << "KOROS_DEVICE_SOURCE=gstreamer: the GStreamer device source is not available; using the "
                      "simulated devices";
    } else if (name != "simulated") {
        LOG(ERROR) << "KOROS_DEVICE_SOURCE=\"" << name
                   << "\" is not a device source (simulated or gstreamer); using the simulated devices";
    }
    return SimulatedDeviceSourceInstance();
}

} // namespace

DeviceSource& DeviceSource::active()
{
    // Chosen on the first call, under the language's thread-safe static initialisation; changing
    // the variable later has no effect.
    static DeviceSource& source = Choose();
    return source;
}

} // namespace KorosPlatform
