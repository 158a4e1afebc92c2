/*
 * Serves as the video side of AVCaptureOutput: it fixes the media type to video and stores the
 * late-frame and pixel format settings under the shared mutex, where deliver and
 * requestedPixelFormat read them.
 */
#include "Platform/AVFoundation/AVCaptureVideoDataOutput.h"

#include "AVCaptureOutputImpl.h"

AVCaptureVideoDataOutput::AVCaptureVideoDataOutput() : AVCaptureOutput(AVMediaTypeVideo) {}

AVCaptureVideoDataOutput* AVCaptureVideoDataOutput::alloc()
{
    return new AVCaptureVideoDataOutput();
}

AVCaptureVideoDataOutput* AVCaptureVideoDataOutput::init()
{
    return this;
}

void AVCaptureVideoDataOutput::setSampleBufferDelegate(AVCaptureVideoDataOutputSampleBufferDelegate* delegate,
                                                       dispatch_queue_t queue)
{
    setDelegateAndQueue(delegate, queue);
}

AVCaptureVideoDataOutputSampleBufferDelegate* AVCaptureVideoDataOutput::sampleBufferDelegate() const
{
    // The cast relies on the delegate having been set through setSampleBufferDelegate.
    return static_cast<AVCaptureVideoDataOutputSampleBufferDelegate*>(delegateObject());
}

dispatch_queue_t AVCaptureVideoDataOutput::sampleBufferCallbackQueue() const
{
    return delegateQueue();
}

void AVCaptureVideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool discards)
{
    std::lock_guard lock(impl().mutex);
    // Applies to buffers delivered from now on, not to calls already queued.
    impl().discardsLateVideoFrames = discards;
}

bool AVCaptureVideoDataOutput::alwaysDiscardsLateVideoFrames() const
{
    std::lock_guard lock(impl().mutex);
    return impl().discardsLateVideoFrames;
}

void AVCaptureVideoDataOutput::setVideoSettings(NSDictionary* settings)
{
    // Declared before the lock and swapped, so that held ends up with the old dictionary and
    // releases it after the mutex is unlocked.
    auto held = NSRef<NSDictionary>::retained(settings);
    std::lock_guard lock(impl().mutex);
    std::swap(impl().videoSettings, held);
}

NSDictionary* AVCaptureVideoDataOutput::videoSettings() const
{
    std::lock_guard lock(impl().mutex);
    return impl().videoSettings.get();
}
