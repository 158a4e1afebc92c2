#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/AVFoundation/AVCaptureConnection.h"
#include "Platform/AVFoundation/AVMediaType.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSObject.h"

#include <memory>

// Something a session delivers sample buffers to. Holds one reference to its delegate and its
// delegate queue from setSampleBufferDelegate until they are replaced or the output dies.
class KOROS_PLATFORM_API AVCaptureOutput : public NSObject {
public:
    // The kind of media the output takes (video or audio).
    AVMediaType mediaType() const;
    AVCaptureConnection* connectionWithMediaType(AVMediaType mediaType) const;

    struct Impl;
    Impl& impl() const { return *m_impl; }

protected:
    explicit AVCaptureOutput(AVMediaType mediaType);
    ~AVCaptureOutput() override;

    void setDelegateAndQueue(NSObject* delegate, dispatch_queue_t queue);
    NSObject* delegateObject() const;
    dispatch_queue_t delegateQueue() const;

private:
    std::unique_ptr<Impl> m_impl;
};
