/*
 * An audio output that passes its delegate and callback queue to AVCaptureOutput as a pair and
 * reads them back from there.
 */
#include "Platform/AVFoundation/AVCaptureAudioDataOutput.h"

AVCaptureAudioDataOutput::AVCaptureAudioDataOutput() : AVCaptureOutput(AVMediaTypeAudio) {}

AVCaptureAudioDataOutput* AVCaptureAudioDataOutput::alloc()
{
    return new AVCaptureAudioDataOutput();
}

AVCaptureAudioDataOutput* AVCaptureAudioDataOutput::init()
{
    // alloc has already constructed the object, so nothing is left to do.
    return this;
}

void AVCaptureAudioDataOutput::setSampleBufferDelegate(AVCaptureAudioDataOutputSampleBufferDelegate* delegate,
                                                       dispatch_queue_t queue)
{
    setDelegateAndQueue(delegate, queue);
}

AVCaptureAudioDataOutputSampleBufferDelegate* AVCaptureAudioDataOutput::sampleBufferDelegate() const
{
    // The cast relies on setSampleBufferDelegate having stored a delegate of this type.
    return static_cast<AVCaptureAudioDataOutputSampleBufferDelegate*>(delegateObject());
}

dispatch_queue_t AVCaptureAudioDataOutput::sampleBufferCallbackQueue() const
{
    return delegateQueue();
}
