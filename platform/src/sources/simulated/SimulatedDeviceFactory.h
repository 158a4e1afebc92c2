#pragma once

#include "Platform/Sources/DeviceSource.h"
#include "Platform/AVFoundation/AVCaptureDevice.h"
#include "Platform/AVFoundation/AVCaptureDeviceFormat.h"
#include "Platform/Simulated/Simulation.h"

namespace KorosPlatform {

// Turns DeviceSpec and FormatSpec into platform objects.
class SimulatedDeviceFactory {
public:
    // A connected device belonging to source; its source data is a copy of the description.
    static NSRef<AVCaptureDevice> makeDevice(DeviceSource* source, const DeviceSpec& device);
    static NSRef<AVCaptureDeviceFormat> makeFormat(const FormatSpec& format);
};

} // namespace KorosPlatform
