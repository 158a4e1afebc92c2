#pragma once

#include "Platform/AVFoundation/AVCaptureDevice.h"
#include "Platform/Foundation/NSArray.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Sources/DeviceSource.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The state of one device (its source reaches it through Platform/Sources/SourceDevices.h). Fixed at
// creation: source, identifier, name, formats, source data; the rest is guarded by mutex.
struct KOROS_PLATFORM_PRIVATE AVCaptureDevice::Impl {
    KorosPlatform::DeviceSource* source = nullptr;
    NSRef<NSString> uniqueID;
    NSRef<NSString> localizedName;
    NSRef<NSArray> formats;
    // Whatever the source needs to capture from the device (the GStreamer device); may be null.
    std::shared_ptr<KorosPlatform::DeviceSourceData> sourceData;

    mutable std::mutex mutex;
    std::vector<CMMediaType> mediaTypes;
    bool connected = true;
    int lockCount = 0;
    // Borrowed from formats, per media type of the format.
    std::map<CMMediaType, AVCaptureDeviceFormat*> activeFormats;
    CMTime minFrameDuration = kCMTimeInvalid;

    // The shortest duration not faster than 30 frames per second, else the shortest there is.
    static CMTime defaultMinFrameDuration(const AVCaptureDeviceFormat* format);
};
