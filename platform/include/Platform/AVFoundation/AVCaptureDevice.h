#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/AVFoundation/AVCaptureDeviceFormat.h"
#include "Platform/AVFoundation/AVMediaType.h"
#include "Platform/CoreMedia/CMTime.h"
#include "Platform/Foundation/NSObject.h"
#include "Platform/Foundation/NSRef.h"

#include <memory>

class NSArray;
class NSError;
class NSString;

// A capture device of the active device source. All methods may be called from any thread.
class KOROS_PLATFORM_API AVCaptureDevice : public NSObject {
public:
    // The devices now present that have the media type, in the source's order.
    static NSRef<NSArray> devicesWithMediaType(AVMediaType mediaType);
    static NSRef<NSArray> devices();
    static NSRef<AVCaptureDevice> deviceWithUniqueID(const NSString* uniqueID);

    bool hasMediaType(AVMediaType mediaType) const;
    // Of AVCaptureDeviceFormat, borrowed.
    NSArray* formats() const;
    NSString* uniqueID() const;
    NSString* localizedName() const;
    // False once the device has been disconnected.
    bool isConnected() const;

    // True when the device may be configured; a refusal stores a +1 NSError in *error (if given).
    // Locks count: each successful lock needs one unlock.
    bool lockForConfiguration(NSError** error = nullptr);
    void unlockForConfiguration();
    bool isLockedForConfiguration() const;

    // Raise NSException when the device is not locked, and NSInvalidArgumentException for a
    // format of another device. The format is kept per media type (a muxed device has an active
    // audio and an active video format); changing it resets the min frame duration to the
    // format's default.
    void setActiveFormat(AVCaptureDeviceFormat* format);
    // The active format of the device's main media type (video for video and muxed devices).
    AVCaptureDeviceFormat* activeFormat() const;
    AVCaptureDeviceFormat* activeFormatForMediaType(AVMediaType mediaType) const;

    // Raises NSException when not locked, NSInvalidArgumentException for a duration outside
    // the active video format's ranges; an invalid time restores the default.
    void setActiveVideoMinFrameDuration(CMTime duration);
    CMTime activeVideoMinFrameDuration() const;

    struct Impl;
    Impl& impl() const { return *m_impl; }
    // Made by MakeSourceDevice only (Platform/Sources/SourceDevices.h).
    KOROS_PLATFORM_PRIVATE explicit AVCaptureDevice(std::unique_ptr<Impl> impl);

private:
    ~AVCaptureDevice() override;

    std::unique_ptr<Impl> m_impl;
};

// Posted on the default center with the device as object, on a thread of the device source.
extern KOROS_PLATFORM_API NSString* const AVCaptureDeviceWasConnectedNotification;
extern KOROS_PLATFORM_API NSString* const AVCaptureDeviceWasDisconnectedNotification;
