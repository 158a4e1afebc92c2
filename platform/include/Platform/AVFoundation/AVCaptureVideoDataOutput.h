#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/AVFoundation/AVCaptureOutput.h"
#include "Platform/AVFoundation/AVCaptureVideoDataOutputSampleBufferDelegate.h"
#include "Platform/Dispatch/DispatchQueue.h"

class NSDictionary;

// Delivers video sample buffers to its delegate, in the pixel format of its video settings.
class KOROS_PLATFORM_API AVCaptureVideoDataOutput : public AVCaptureOutput {
public:
    static AVCaptureVideoDataOutput* alloc();
    AVCaptureVideoDataOutput* init();

    // Retains both (releasing the previous pair); a nil delegate stops delivery. A nil queue with a
    // delegate raises NSInvalidArgumentException.
    void setSampleBufferDelegate(AVCaptureVideoDataOutputSampleBufferDelegate* delegate, dispatch_queue_t queue);
    AVCaptureVideoDataOutputSampleBufferDelegate* sampleBufferDelegate() const;
    dispatch_queue_t sampleBufferCallbackQueue() const;

    // Default true: buffers that arrive while the delegate is behind go to the drop callback.
    void setAlwaysDiscardsLateVideoFrames(bool discards);
    bool alwaysDiscardsLateVideoFrames() const;

    // Retained; kCVPixelBufferPixelFormatTypeKey selects the pixel format (default BGRA). Nil
    // restores the default.
    void setVideoSettings(NSDictionary* settings);
    NSDictionary* videoSettings() const;

private:
    AVCaptureVideoDataOutput();
    ~AVCaptureVideoDataOutput() override = default;
};
