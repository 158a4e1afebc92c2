/*
 * Gives the dropped-frame callback an empty body, so that a delegate with no interest in drops
 * need not override it.
 */
#include "Platform/AVFoundation/AVCaptureVideoDataOutputSampleBufferDelegate.h"

void AVCaptureVideoDataOutputSampleBufferDelegate::captureOutputDidDropSampleBuffer(AVCaptureOutput*,
                                                                                     CMSampleBufferRef,
                                                                                     AVCaptureConnection*)
{
}
