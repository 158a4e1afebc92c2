#pragma once

#include "sources/DeviceSource.h"
#include "Platform/AVFoundation/AVCaptureDevice.h"
#include "Platform/Foundation/NSArray.h"
#include "Platform/Foundation/NSString.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The state of one device. Fixed at creation: source, identifier, name, formats, source data;
// the rest is guarded by mutex.
struct KOROS_PLATFORM_SOURCE_API AVCaptureDevice::Impl {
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

    // A connected device with the default active formats (the first of each media type).
    static NSRef<AVCaptureDevice> make(KorosPlatform::DeviceSource* source, const std::string& uniqueID,
                                       const std::string& localizedName, std::vector<CMMediaType> mediaTypes,
                                       NSRef<NSArray> formats, std::shared_ptr<KorosPlatform::DeviceSourceData> sourceData);

    // The source data as owner made it; null for another source's device or data of another type.
    template <class Data>
    std::shared_ptr<Data> sourceDataOf(const KorosPlatform::DeviceSource* owner) const
    {
        return owner == source ? std::dynamic_pointer_cast<Data>(sourceData) : nullptr;
    }

    // Snapshots for capture runs.
    AVCaptureDeviceFormat* activeFormatFor(CMMediaType mediaType) const;
    CMTime activeMinFrameDuration() const;
    bool hasMediaTypeCode(CMMediaType mediaType) const;
    void setMediaTypes(std::vector<CMMediaType> mediaTypes);
    void markDisconnected();

    // Caller holds mutex.
    static CMTime defaultMinFrameDuration(const AVCaptureDeviceFormat* format);
};
