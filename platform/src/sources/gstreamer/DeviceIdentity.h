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
    //   internal name                  "<device.api or pulse>:<internal name>"
    //   node.name                      "pipewire:<node.name>"
    //   device.api with device.bus_path "<api>:<bus_path>" plus "/<device.serial>" when there is one
    //   device.api with device.serial   "<api>:serial:<serial>"
    //   device.api with device.path     "<api>:<path>" (a /dev node: the least stable, last resort)
    //   otherwise                      "<device class>:<display name>"
    static std::string uniqueIDFor(const Facts& facts);

    // The server node behind a device ("serial:<object.serial>", else "name:<node.name>"), empty
    // when it names none. Through pipewire-pulse one node is seen by both the PipeWire provider
    // and the Pulse provider, with the same node properties.
    static std::string nodeOf(const Facts& facts);
    // A device of the Pulse provider (it has an internal name): through pipewire-pulse, a second
    // view of a PipeWire node, which the PipeWire provider's device stands for.
    static bool isPulseView(const Facts& facts);

    // Where the device goes in the list: the server's default source first, monitors of outputs last.
    enum class Rank { Default = 0, Ordinary = 1, Monitor = 2 };
    static Rank rankOf(const Facts& facts);
};

} // namespace KorosPlatform
