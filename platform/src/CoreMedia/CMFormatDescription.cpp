/*
 * Describes media by type and subtype, with optional extensions, video dimensions, an audio stream
 * description and a channel layout. The public creators check their arguments and go through one
 * create() function, which copies the audio structures and retains the extensions dictionary.
 * Audio and video getters test the media type first and give null or zero for the wrong kind.
 * Pointers they return lead into the description and last only as long as it does.
 */
#include "Platform/CoreMedia/CMFormatDescription.h"

#include <cstddef>
#include <cstring>

const CFStringRef kCMFormatDescriptionExtension_FormatName = NSString::constant("FormatName");

namespace {

constexpr std::size_t LayoutHeaderSize = offsetof(AudioChannelLayout, mChannelDescriptions);

// The bytes a layout needs for the channel descriptions it names.
bool LayoutFits(const AudioChannelLayout* layout, std::size_t size)
{
    // Must come first: it makes reading the count valid and keeps the subtraction below from
    // wrapping.
    if (size < LayoutHeaderSize) {
        return false;
    }
    UInt32 count = 0;
    // The count is copied by offset because the caller's memory may hold less than a whole
    // AudioChannelLayout.
    std::memcpy(&count, reinterpret_cast<const std::uint8_t*>(layout) + offsetof(AudioChannelLayout,
                                                                                  mNumberChannelDescriptions),
                sizeof count);
    // Division rather than multiplication, so a huge count cannot overflow and slip through. Spare
    // bytes after the last description are allowed.
    return count <= (size - LayoutHeaderSize) / sizeof(AudioChannelDescription);
}

} // namespace

opaqueCMFormatDescription::~opaqueCMFormatDescription()
{
    if (m_extensions) {
        m_extensions->release();
    }
}

// Trusts its callers: the layout must really have layoutSize readable bytes. Absent extensions,
// audio description or layout leave the matching member unset.
opaqueCMFormatDescription* opaqueCMFormatDescription::create(CMMediaType mediaType, FourCharCode mediaSubType,
                                                             CFDictionaryRef extensions,
                                                             CMVideoDimensions dimensions,
                                                             const AudioStreamBasicDescription* asbd,
                                                             const AudioChannelLayout* layout,
                                                             std::size_t layoutSize)
{
    auto* description = new opaqueCMFormatDescription();
    description->m_mediaType = mediaType;
    description->m_mediaSubType = mediaSubType;
    description->m_dimensions = dimensions;
    if (extensions) {
        extensions->retain();
        description->m_extensions = extensions;
    }
    if (asbd) {
        description->m_asbd = *asbd;
    }
    if (layout && layoutSize > 0) {
        // At least one whole AudioChannelLayout, so readers of mChannelDescriptions[0] stay inside.
        const std::size_t elements = layoutSize / sizeof(AudioChannelLayout) + 1;
        description->m_layoutStorage.assign(elements, AudioChannelLayout{});
        std::memcpy(description->m_layoutStorage.data(), layout, layoutSize);
        // The exact byte count is kept apart, since the storage is larger than the layout.
        description->m_layoutSize = layoutSize;
    }
    return description;
}

const AudioStreamBasicDescription* opaqueCMFormatDescription::streamBasicDescription() const
{
    // The pointer refers to the copy made at creation, not to the structure the caller passed in.
    return m_asbd ? &*m_asbd : nullptr;
}

const AudioChannelLayout* opaqueCMFormatDescription::channelLayout(std::size_t* size) const
{
    if (size) {
        *size = m_layoutSize;
    }
    return m_layoutStorage.empty() ? nullptr : m_layoutStorage.data();
}

CMMediaType CMFormatDescriptionGetMediaType(CMFormatDescriptionRef description)
{
    return description ? description->mediaType() : 0;
}

FourCharCode CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef description)
{
    return description ? description->mediaSubType() : 0;
}

CFPropertyListRef CMFormatDescriptionGetExtension(CMFormatDescriptionRef description, CFStringRef key)
{
    // A missing description and a missing key look the same to the caller as an extension that is
    // not there.
    if (!description || !key) {
        return nullptr;
    }
    return CFDictionaryGetValue(description->extensions(), key);
}

const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(
    CMAudioFormatDescriptionRef description)
{
    if (!description || description->mediaType() != kCMMediaType_Audio) {
        return nullptr;
    }
    return description->streamBasicDescription();
}

const AudioChannelLayout* CMAudioFormatDescriptionGetChannelLayout(CMAudioFormatDescriptionRef description,
                                                                   std::size_t* sizeOut)
{
    if (!description || description->mediaType() != kCMMediaType_Audio) {
        // The size is cleared as well, so a caller that looks only at it does not see a stale
        // value.
        if (sizeOut) {
            *sizeOut = 0;
        }
        return nullptr;
    }
    return description->channelLayout(sizeOut);
}

CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMVideoFormatDescriptionRef description)
{
    // A video description made without dimensions also gives 0 x 0, so this result does not prove
    // a wrong media type.
    if (!description || description->mediaType() != kCMMediaType_Video) {
        return CMVideoDimensions{0, 0};
    }
    return description->dimensions();
}

// The subtype comes from the stream description's format ID, or is 0 without one. The unnamed size
// and pointer after the layout are ignored.
OSStatus CMAudioFormatDescriptionCreate(CFAllocatorRef, const AudioStreamBasicDescription* asbd,
                                        std::size_t layoutSize, const AudioChannelLayout* layout, std::size_t,
                                        const void*, CFDictionaryRef extensions, CMAudioFormatDescriptionRef* out)
{
    if (!out) {
        return kCMFormatDescriptionError_InvalidParameter;
    }
    *out = nullptr;
    // Checked before anything is allocated; *out is already null, so a refused call leaves no old
    // pointer behind. Without a layout its size is ignored.
    if (layout && !LayoutFits(layout, layoutSize)) {
        return kCMFormatDescriptionError_InvalidParameter;
    }
    *out = opaqueCMFormatDescription::create(kCMMediaType_Audio, asbd ? asbd->mFormatID : 0, extensions,
                                             CMVideoDimensions{0, 0}, asbd, layout, layout ? layoutSize : 0);
    return noErr;
}

OSStatus CMVideoFormatDescriptionCreate(CFAllocatorRef, CMVideoCodecType codecType, std::int32_t width,
                                        std::int32_t height, CFDictionaryRef extensions,
                                        CMVideoFormatDescriptionRef* out)
{
    if (!out) {
        return kCMFormatDescriptionError_InvalidParameter;
    }
    *out = nullptr;
    // Zero is accepted; only negative dimensions are refused.
    if (width < 0 || height < 0) {
        return kCMFormatDescriptionError_InvalidParameter;
    }
    *out = opaqueCMFormatDescription::create(kCMMediaType_Video, codecType, extensions,
                                             CMVideoDimensions{width, height}, nullptr, nullptr, 0);
    return noErr;
}

// The media type is not checked. No dimensions or audio structures are set, so for a video type
// the dimensions getter gives 0 x 0 and for an audio type the stream description is null.
OSStatus CMFormatDescriptionCreate(CFAllocatorRef, CMMediaType mediaType, FourCharCode mediaSubType,
                                   CFDictionaryRef extensions, CMFormatDescriptionRef* out)
{
    if (!out) {
        return kCMFormatDescriptionError_InvalidParameter;
    }
    *out = opaqueCMFormatDescription::create(mediaType, mediaSubType, extensions, CMVideoDimensions{0, 0}, nullptr,
                                             nullptr, 0);
    return noErr;
}
