/*
 * Keeps a retained media description together with its frame rate ranges, and reads the media type
 * from that description.
 */
#include "Platform/AVFoundation/AVCaptureDeviceFormat.h"

#include "MediaTypes.h"
#include "Platform/Foundation/NSArray.h"

AVCaptureDeviceFormat::~AVCaptureDeviceFormat()
{
    m_ranges->release();
    if (m_description) {
        m_description->release();
    }
}

AVCaptureDeviceFormat* AVCaptureDeviceFormat::create(CMFormatDescriptionRef description, NSArray* frameRateRanges)
{
    auto* format = new AVCaptureDeviceFormat();
    if (description) {
        description->retain();
    }
    format->m_description = description;
    // A missing array becomes an empty one, so m_ranges is never null and the destructor releases
    // it unchecked.
    format->m_ranges = frameRateRanges ? static_cast<NSArray*>(frameRateRanges->retain()) : NSArray::array().detach();
    return format;
}

AVMediaType AVCaptureDeviceFormat::mediaType() const
{
    return KorosPlatform::MediaTypeConstant(CMFormatDescriptionGetMediaType(m_description));
}
