/*
 * Creates capture connections on the heap for a given media type.
 */
#include "Platform/AVFoundation/AVCaptureConnection.h"

AVCaptureConnection* AVCaptureConnection::create(AVMediaType mediaType)
{
    return new AVCaptureConnection(mediaType);
}
