/*
 * Wraps a capture device as a session input, holding one reference to the device for the input's
 * lifetime and refusing devices that cannot be used.
 */
#include "Platform/AVFoundation/AVCaptureDeviceInput.h"

#include "AVCaptureDeviceImpl.h"
#include "Platform/Sources/DeviceSource.h"
#include "Platform/AVFoundation/AVError.h"
#include "Platform/Foundation/NSError.h"

AVCaptureDeviceInput::AVCaptureDeviceInput(AVCaptureDevice* device) : m_device(device)
{
    m_device->retain();
}

AVCaptureDeviceInput::~AVCaptureDeviceInput()
{
    m_device->release();
}

NSRef<AVCaptureDeviceInput> AVCaptureDeviceInput::deviceInputWithDevice(AVCaptureDevice* device, NSError** error)
{
    // The order matters: a null or unconnected device is refused before its source is asked.
    const bool accepted =
        device && device->isConnected() && device->impl().source->approve(KorosPlatform::ControlCall::DeviceInput, device);
    if (!accepted) {
        // error is optional; when given, it receives a reference of its own.
        if (error) {
            *error = NSError::errorWithDomain(AVFoundationErrorDomain, AVErrorDeviceNotConnected,
                                              "Cannot use the device as an input")
                         .detach();
        }
        return nullptr;
    }
    return NSRef<AVCaptureDeviceInput>::adopt(new AVCaptureDeviceInput(device));
}
