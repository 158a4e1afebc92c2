#pragma once

#include "GstHandle.h"

#include <string>

namespace KorosPlatform {

// A device's uniqueID: stable across reconnects and reboots wherever the system offers a stable
// property, never a number the system hands out per boot or per connection (/dev/videoN order,
// PipeWire object.id).
class DeviceIdentity {
public:
    // What the rules look at, taken from a GstDevice.
    struct Facts {
        GstHandle<GstStructure> properties; // may be empty
        std::string deviceClass;
        std::string displayName;
        // The "internal-name" property some providers have (the PulseAudio source name).
        std::string internalName;
    };

    static Facts factsOf(GstDevice* device);

    // The first rule that applies:
    //   node.name                      "pipewire:<node.name>"
    //   internal name                  "<device.api or pulse>:<internal name>"
    //   device.api with device.bus_path "<api>:<bus_path>" plus "/<device.serial>" when there is one
    //   device.api with device.serial   "<api>:serial:<serial>"
    //   device.api with device.path     "<api>:<path>" (a /dev node: the least stable, last resort)
    //   otherwise                      "<device class>:<display name>"
    static std::string uniqueIDFor(const Facts& facts);
};

} // namespace KorosPlatform
