/*
 * Builds capture devices on behalf of a device source and gives access to the state kept in a
 * device's Impl. MakeSourceDevice fills the Impl before the device exists, so it takes no lock.
 * Afterwards the media types, active formats, minimum frame duration and connected flag are
 * reached under the Impl's mutex, while the source pointer and its data are read without it and so
 * have to stay as they were set here.
 */
#include "Platform/Sources/SourceDevices.h"

#include "AVFoundation/AVCaptureDeviceImpl.h"

#include <algorithm>

namespace KorosPlatform {

NSRef<AVCaptureDevice> MakeSourceDevice(DeviceSource* source, const std::string& uniqueID,
                                        const std::string& localizedName, std::vector<CMMediaType> mediaTypes,
                                        NSRef<NSArray> formats, std::shared_ptr<DeviceSourceData> sourceData)
{
    auto impl = std::make_unique<AVCaptureDevice::Impl>();
    impl->source = source;
    impl->uniqueID = NSString::stringWithStdString(uniqueID);
    impl->localizedName = NSString::stringWithStdString(localizedName);
    // A null list becomes an empty array, which the loop below can walk.
    impl->formats = formats ? formats : NSArray::array();
    impl->sourceData = std::move(sourceData);
    impl->mediaTypes = std::move(mediaTypes);
    // emplace keeps the first entry of a media type, so the order of the formats picks the active
    // one: with 1920x1080 listed before 1280x720, 1920x1080 is active.
    for (auto* format : impl->formats->objectsOfType<AVCaptureDeviceFormat>()) {
        impl->activeFormats.emplace(CMFormatDescriptionGetMediaType(format->formatDescription()), format);
    }
    auto video = impl->activeFormats.find(kCMMediaType_Video);
    if (video != impl->activeFormats.end()) {
        impl->minFrameDuration = AVCaptureDevice::Impl::defaultMinFrameDuration(video->second);
    }
    return NSRef<AVCaptureDevice>::adopt(new AVCaptureDevice(std::move(impl)));
}

DeviceSource* SourceOf(const AVCaptureDevice* device)
{
    return device->impl().source;
}

std::shared_ptr<DeviceSourceData> SourceDataOf(const AVCaptureDevice* device, const DeviceSource* owner)
{
    // For a device of another source this is null, so a source does not mistake foreign data for
    // its own.
    return device->impl().source == owner ? device->impl().sourceData : nullptr;
}

bool DeviceHasMediaType(const AVCaptureDevice* device, CMMediaType mediaType)
{
    const auto& impl = device->impl();
    std::lock_guard lock(impl.mutex);
    return std::find(impl.mediaTypes.begin(), impl.mediaTypes.end(), mediaType) != impl.mediaTypes.end();
}

bool DeviceCanCapture(const AVCaptureDevice* device, CMMediaType mediaType)
{
    // A muxed device passes the type test for whichever type is asked, yet it still needs an
    // active format of that very type.
    const bool typed = DeviceHasMediaType(device, mediaType) || DeviceHasMediaType(device, kCMMediaType_Muxed);
    return typed && DeviceActiveFormat(device, mediaType) != nullptr;
}

AVCaptureDeviceFormat* DeviceActiveFormat(const AVCaptureDevice* device, CMMediaType mediaType)
{
    const auto& impl = device->impl();
    std::lock_guard lock(impl.mutex);
    auto found = impl.activeFormats.find(mediaType);
    return found == impl.activeFormats.end() ? nullptr : found->second;
}

CMTime DeviceActiveMinFrameDuration(const AVCaptureDevice* device)
{
    const auto& impl = device->impl();
    std::lock_guard lock(impl.mutex);
    return impl.minFrameDuration;
}

void SetDeviceMediaTypes(AVCaptureDevice* device, std::vector<CMMediaType> mediaTypes)
{
    auto& impl = device->impl();
    std::lock_guard lock(impl.mutex);
    impl.mediaTypes = std::move(mediaTypes);
}

void MarkDeviceDisconnected(AVCaptureDevice* device)
{
    auto& impl = device->impl();
    std::lock_guard lock(impl.mutex);
    impl.connected = false;
}

} // namespace KorosPlatform
