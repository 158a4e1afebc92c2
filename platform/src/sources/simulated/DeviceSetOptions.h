#pragma once

#include "Platform/Simulated/Simulation.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace KorosPlatform {

// The simulated source's environment: KOROS_SIMULATED_DEVICES and KOROS_SIMULATED_HOTPLUG.
//
// Device set text: groups separated by ';', each "kind=count" followed by ",option=value" items.
// Kinds: camera, microphone, muxed. A camera's options add one format to each camera: size=<W>x<H>
// (16x16 to 7680x4320) and fps=<1..240> its top rate; size alone runs up to 30 frames a second, fps
// alone is 1280x720. A kind left out keeps its default count of one; "camera=0" removes cameras.
// Example: "camera=2,size=1920x1080,fps=60;microphone=1;muxed=0".
class DeviceSetOptions {
public:
    // Nullopt (and *error set) for text it does not understand.
    static std::optional<std::vector<DeviceSpec>> parseDevices(const std::string& text, std::string* error);
    // Seconds, at least 0.1 and at most a day.
    static std::optional<std::chrono::milliseconds> parseHotplugPeriod(const std::string& text, std::string* error);

    // From the environment; an unusable value is logged at ERROR and the default used.
    static std::vector<DeviceSpec> devicesFromEnvironment();
    static std::optional<std::chrono::milliseconds> hotplugPeriodFromEnvironment();
};

} // namespace KorosPlatform
