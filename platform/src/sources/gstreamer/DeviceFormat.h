#pragma once

#include "GstHandle.h"
#include "Platform/AVFoundation/AVCaptureDeviceFormat.h"
#include "Platform/Foundation/NSRef.h"

namespace KorosPlatform {

// One published format of a GStreamer device and the caps structure that captures it.
struct DeviceFormat {
    NSRef<AVCaptureDeviceFormat> format;
    CMMediaType mediaType = 0;
    // The device's structure with the published size (video) or rate and channels (audio) fixed;
    // its other fields as the device reported them. For a stereo or mono downmix it fixes the
    // channels asked of the device, and the format's description says what is delivered.
    GstHandle<GstStructure> structure;
};

} // namespace KorosPlatform
