#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/AVFoundation/AVCaptureConnection.h"
#include "Platform/CoreMedia/CMSampleBuffer.h"
#include "Platform/Foundation/NSObject.h"

class AVCaptureOutput;

// Receives video sample buffers, delivered or dropped. Calls come one at a time on the delegate
// queue given to the output; the delegate is retained while a call runs, the sample buffer is
// borrowed.
class KOROS_PLATFORM_API AVCaptureVideoDataOutputSampleBufferDelegate : public NSObject {
public:
    virtual void captureOutputDidOutputSampleBuffer(AVCaptureOutput* output, CMSampleBufferRef sampleBuffer,
                                                    AVCaptureConnection* connection) = 0;
    // A buffer that came too late (the delegate fell behind) or was dropped by the device.
    virtual void captureOutputDidDropSampleBuffer(AVCaptureOutput* output, CMSampleBufferRef sampleBuffer,
                                                  AVCaptureConnection* connection);

protected:
    AVCaptureVideoDataOutputSampleBufferDelegate() = default;
    ~AVCaptureVideoDataOutputSampleBufferDelegate() override = default;
};
