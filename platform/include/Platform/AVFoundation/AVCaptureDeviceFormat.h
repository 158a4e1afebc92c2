#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/AVFoundation/AVMediaType.h"
#include "Platform/CoreMedia/CMFormatDescription.h"
#include "Platform/Foundation/NSObject.h"

class NSArray;

// One format a device can capture in. Immutable; holds one reference to its description and ranges.
class KOROS_PLATFORM_API AVCaptureDeviceFormat : public NSObject {
public:
    // +1; retains both (ranges may be null: an empty array is used).
    static AVCaptureDeviceFormat* create(CMFormatDescriptionRef description, NSArray* frameRateRanges);

    CMFormatDescriptionRef formatDescription() const { return m_description; }
    // Of AVFrameRateRange; empty for audio.
    NSArray* videoSupportedFrameRateRanges() const { return m_ranges; }
    // From the description's media type: AVMediaTypeVideo, AVMediaTypeAudio, AVMediaTypeMuxed, or
    // nil for another type.
    AVMediaType mediaType() const;

private:
    AVCaptureDeviceFormat() = default;
    ~AVCaptureDeviceFormat() override;

    CMFormatDescriptionRef m_description = nullptr;
    NSArray* m_ranges = nullptr;
};
