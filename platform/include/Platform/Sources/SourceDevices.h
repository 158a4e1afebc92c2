#pragma once

#include "Platform/AVFoundation/AVCaptureDevice.h"
#include "Platform/AVFoundation/AVCaptureDeviceFormat.h"
#include "Platform/CoreMedia/CMFormatDescription.h"
#include "Platform/CoreMedia/CMTime.h"
#include "Platform/Foundation/NSArray.h"
#include "Platform/Foundation/NSRef.h"
#include "Platform/PlatformExport.h"
#include "Platform/Sources/DeviceSource.h"

#include <memory>
#include <string>
#include <vector>

// What a device source does with the devices it lists: make them, read back what it keeps for each,
// read the state a capture needs and change what a real device changes by itself. Media types are
// kCMMediaType_Video, _Audio and _Muxed. Every function may be called from any thread.
namespace KorosPlatform {

// A connected device of source, with the first format of each media type active and the default min
// frame duration (the shortest not faster than 30 fps). formats holds AVCaptureDeviceFormat objects.
KOROS_PLATFORM_API NSRef<AVCaptureDevice> MakeSourceDevice(DeviceSource* source, const std::string& uniqueID,
                                                           const std::string& localizedName,
                                                           std::vector<CMMediaType> mediaTypes, NSRef<NSArray> formats,
                                                           std::shared_ptr<DeviceSourceData> sourceData = nullptr);

// The source that made device.
KOROS_PLATFORM_API DeviceSource* SourceOf(const AVCaptureDevice* device);
// What owner keeps for device; null for a device of another source.
KOROS_PLATFORM_API std::shared_ptr<DeviceSourceData> SourceDataOf(const AVCaptureDevice* device,
                                                                 const DeviceSource* owner);
// The same as owner made it; null too for data of another type.
template <class Data>
std::shared_ptr<Data> SourceDataOf(const AVCaptureDevice* device, const DeviceSource* owner)
{
    return std::dynamic_pointer_cast<Data>(SourceDataOf(device, owner));
}

KOROS_PLATFORM_API bool DeviceHasMediaType(const AVCaptureDevice* device, CMMediaType mediaType);
// Whether a capture of mediaType can take it from device: the device has that media type or is muxed,
// and has an active format of it.
KOROS_PLATFORM_API bool DeviceCanCapture(const AVCaptureDevice* device, CMMediaType mediaType);
// Read when a capture starts and, for live video, for every buffer: the configuration may change meanwhile.
KOROS_PLATFORM_API AVCaptureDeviceFormat* DeviceActiveFormat(const AVCaptureDevice* device, CMMediaType mediaType);
KOROS_PLATFORM_API CMTime DeviceActiveMinFrameDuration(const AVCaptureDevice* device);

// What hasMediaType answers from now on (no notification).
KOROS_PLATFORM_API void SetDeviceMediaTypes(AVCaptureDevice* device, std::vector<CMMediaType> mediaTypes);
// The device is gone: isConnected answers false from now on. The source posts the notification.
KOROS_PLATFORM_API void MarkDeviceDisconnected(AVCaptureDevice* device);

} // namespace KorosPlatform
