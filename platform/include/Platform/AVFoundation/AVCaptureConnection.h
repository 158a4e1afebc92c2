#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/AVFoundation/AVMediaType.h"
#include "Platform/Foundation/NSObject.h"

// Links an output to a session's input; handed to delegates, opaque otherwise.
class KOROS_PLATFORM_API AVCaptureConnection : public NSObject {
public:
    // +1.
    static AVCaptureConnection* create(AVMediaType mediaType);

    AVMediaType mediaType() const { return m_mediaType; }

private:
    explicit AVCaptureConnection(AVMediaType mediaType) : m_mediaType(mediaType) {}
    ~AVCaptureConnection() override = default;

    AVMediaType m_mediaType;
};
