#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/AVFoundation/AVCaptureAudioDataOutputSampleBufferDelegate.h"
#include "Platform/AVFoundation/AVCaptureOutput.h"
#include "Platform/Dispatch/DispatchQueue.h"

// Delivers audio sample buffers, in the device's active audio format, to its delegate.
class KOROS_PLATFORM_API AVCaptureAudioDataOutput : public AVCaptureOutput {
public:
    static AVCaptureAudioDataOutput* alloc();
    AVCaptureAudioDataOutput* init();

    // Retains both (releasing the previous pair); a nil delegate stops delivery. A nil queue with a
    // delegate raises NSInvalidArgumentException.
    void setSampleBufferDelegate(AVCaptureAudioDataOutputSampleBufferDelegate* delegate, dispatch_queue_t queue);
    AVCaptureAudioDataOutputSampleBufferDelegate* sampleBufferDelegate() const;
    dispatch_queue_t sampleBufferCallbackQueue() const;

private:
    AVCaptureAudioDataOutput();
    ~AVCaptureAudioDataOutput() override = default;
};
