#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/AVFoundation/AVCaptureInput.h"
#include "Platform/AVFoundation/AVCaptureOutput.h"
#include "Platform/Foundation/NSObject.h"
#include "Platform/Foundation/NSString.h"

#include <memory>

class NSArray;

using AVCaptureSessionPreset = const NSString*;

extern KOROS_PLATFORM_API NSString* const AVCaptureSessionPresetHigh;
extern KOROS_PLATFORM_API NSString* const AVCaptureSessionPresetMedium;
extern KOROS_PLATFORM_API NSString* const AVCaptureSessionPresetLow;
extern KOROS_PLATFORM_API NSString* const AVCaptureSessionPreset640x480;
extern KOROS_PLATFORM_API NSString* const AVCaptureSessionPreset1280x720;
extern KOROS_PLATFORM_API NSString* const AVCaptureSessionPreset1920x1080;

// Captures from its inputs into its outputs while running. Holds one reference to each input and
// output. All methods may be called from any thread.
class KOROS_PLATFORM_API AVCaptureSession : public NSObject {
public:
    static AVCaptureSession* alloc();
    AVCaptureSession* init();

    // Nest; changes made in between take effect at the outermost commit.
    void beginConfiguration();
    void commitConfiguration();

    bool canSetSessionPreset(AVCaptureSessionPreset preset) const;
    // Raises NSInvalidArgumentException for a preset canSetSessionPreset refuses.
    void setSessionPreset(AVCaptureSessionPreset preset);
    AVCaptureSessionPreset sessionPreset() const;

    bool canAddInput(AVCaptureInput* input) const;
    // Raises NSInvalidArgumentException for an input canAddInput refuses.
    void addInput(AVCaptureInput* input);
    void removeInput(AVCaptureInput* input);
    bool canAddOutput(AVCaptureOutput* output) const;
    // Raises NSInvalidArgumentException for an output canAddOutput refuses.
    void addOutput(AVCaptureOutput* output);
    void removeOutput(AVCaptureOutput* output);
    // Borrowed snapshots.
    NSArray* inputs() const;
    NSArray* outputs() const;

    // Synchronous: when it returns, capture runs and AVCaptureSessionDidStartRunningNotification
    // has been posted (unless the device source delays the start).
    void startRunning();
    // Synchronous: when it returns, no delegate call of the outputs runs any more and
    // AVCaptureSessionDidStopRunningNotification has been posted.
    void stopRunning();
    bool isRunning() const;

    struct Impl;
    Impl& impl() const { return *m_impl; }

private:
    AVCaptureSession();
    // A running session stops capture and waits for its delegate calls, posting nothing.
    ~AVCaptureSession() override;

    std::unique_ptr<Impl> m_impl;
};

// Posted on the default center with the session as object.
extern KOROS_PLATFORM_API NSString* const AVCaptureSessionRuntimeErrorNotification;
extern KOROS_PLATFORM_API NSString* const AVCaptureSessionDidStartRunningNotification;
extern KOROS_PLATFORM_API NSString* const AVCaptureSessionDidStopRunningNotification;
// Key of the runtime error notification's userInfo: the NSError.
extern KOROS_PLATFORM_API NSString* const AVCaptureSessionErrorKey;
