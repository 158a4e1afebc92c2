#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/AVFoundation/AVCaptureConnection.h"
#include "Platform/CoreMedia/CMSampleBuffer.h"
#include "Platform/Foundation/NSObject.h"

class AVCaptureOutput;

// Receives audio sample buffers. Calls come one at a time on the delegate queue given to the
// output; the delegate is retained while a call runs, the sample buffer is borrowed.
class KOROS_PLATFORM_API AVCaptureAudioDataOutputSampleBufferDelegate : public NSObject {
public:
    virtual void captureOutputDidOutputSampleBuffer(AVCaptureOutput* output, CMSampleBufferRef sampleBuffer,
                                                    AVCaptureConnection* connection) = 0;

protected:
    AVCaptureAudioDataOutputSampleBufferDelegate() = default;
    ~AVCaptureAudioDataOutputSampleBufferDelegate() override = default;
};
