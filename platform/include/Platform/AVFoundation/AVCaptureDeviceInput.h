#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/AVFoundation/AVCaptureDevice.h"
#include "Platform/AVFoundation/AVCaptureInput.h"
#include "Platform/Foundation/NSRef.h"

class NSError;

// A device as a session input; holds one reference to the device.
class KOROS_PLATFORM_API AVCaptureDeviceInput : public AVCaptureInput {
public:
    // Nil on refusal (a disconnected device, or as the device source decides); a refusal stores a
    // +1 NSError in *error (if given).
    static NSRef<AVCaptureDeviceInput> deviceInputWithDevice(AVCaptureDevice* device, NSError** error = nullptr);

    AVCaptureDevice* device() const { return m_device; }

private:
    explicit AVCaptureDeviceInput(AVCaptureDevice* device);
    ~AVCaptureDeviceInput() override;

    AVCaptureDevice* m_device;
};
