#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/AudioToolbox/CoreAudioTypes.h"
#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/CoreFoundation/CFDictionary.h"
#include "Platform/CoreFoundation/CFString.h"
#include "Platform/CoreVideo/CVImageBuffer.h"
#include "Platform/Foundation/NSObject.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using CMMediaType = FourCharCode;
inline constexpr CMMediaType kCMMediaType_Video = FourCC("vide");
inline constexpr CMMediaType kCMMediaType_Audio = FourCC("soun");
inline constexpr CMMediaType kCMMediaType_Muxed = FourCC("muxx");

using CMVideoCodecType = FourCharCode;

struct CMVideoDimensions {
    std::int32_t width;
    std::int32_t height;
};

// Describes the media of a format or a sample buffer. Immutable; keeps a reference to its extensions.
class KOROS_PLATFORM_API opaqueCMFormatDescription : public NSObject {
public:
    CMMediaType mediaType() const { return m_mediaType; }
    FourCharCode mediaSubType() const { return m_mediaSubType; }
    CFDictionaryRef extensions() const { return m_extensions; }
    CMVideoDimensions dimensions() const { return m_dimensions; }
    const AudioStreamBasicDescription* streamBasicDescription() const;
    // Null when none; *size receives the byte size (0 when none).
    const AudioChannelLayout* channelLayout(std::size_t* size) const;

    // +1. Video: subType is the codec, dimensions matter; audio: asbd and layout (copied; either may
    // be null); others: only type and subType.
    static opaqueCMFormatDescription* create(CMMediaType mediaType, FourCharCode mediaSubType,
                                             CFDictionaryRef extensions, CMVideoDimensions dimensions,
                                             const AudioStreamBasicDescription* asbd,
                                             const AudioChannelLayout* layout, std::size_t layoutSize);

private:
    opaqueCMFormatDescription() = default;
    ~opaqueCMFormatDescription() override;

    CMMediaType m_mediaType = 0;
    FourCharCode m_mediaSubType = 0;
    CFDictionaryRef m_extensions = nullptr;
    CMVideoDimensions m_dimensions{0, 0};
    std::optional<AudioStreamBasicDescription> m_asbd;
    // Stored as AudioChannelLayout-aligned words so the layout can be handed out in place.
    std::vector<AudioChannelLayout> m_layoutStorage;
    std::size_t m_layoutSize = 0;
};

using CMFormatDescriptionRef = const opaqueCMFormatDescription*;
using CMAudioFormatDescriptionRef = CMFormatDescriptionRef;
using CMVideoFormatDescriptionRef = CMFormatDescriptionRef;
using CFPropertyListRef = const void*;

inline constexpr OSStatus kCMFormatDescriptionError_InvalidParameter = -12710;
inline constexpr OSStatus kCMFormatDescriptionError_AllocationFailed = -12711;
inline constexpr OSStatus kCMFormatDescriptionError_ValueNotAvailable = -12718;

// Extension whose value is a CFStringRef: the format's display name.
extern KOROS_PLATFORM_API const CFStringRef kCMFormatDescriptionExtension_FormatName;

// Each returns 0 for null.
KOROS_PLATFORM_API CMMediaType CMFormatDescriptionGetMediaType(CMFormatDescriptionRef description);
KOROS_PLATFORM_API FourCharCode CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef description);
// Borrowed; null when absent.
KOROS_PLATFORM_API CFPropertyListRef CMFormatDescriptionGetExtension(CMFormatDescriptionRef description, CFStringRef key);
// Null when none (or not an audio description).
KOROS_PLATFORM_API const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(
    CMAudioFormatDescriptionRef description);
// Null when none; *sizeOut (optional) receives the layout's byte size, 0 when none.
KOROS_PLATFORM_API const AudioChannelLayout* CMAudioFormatDescriptionGetChannelLayout(CMAudioFormatDescriptionRef description,
                                                                   std::size_t* sizeOut);
// {0, 0} for a description that is not video.
KOROS_PLATFORM_API CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMVideoFormatDescriptionRef description);

// Creators: *out receives a +1 reference.
// asbd may be null; layout may be null (layoutSize is then ignored), else layoutSize must cover
// the header and every channel description it names.
KOROS_PLATFORM_API OSStatus CMAudioFormatDescriptionCreate(CFAllocatorRef allocator, const AudioStreamBasicDescription* asbd,
                                        std::size_t layoutSize, const AudioChannelLayout* layout,
                                        std::size_t magicCookieSize, const void* magicCookie,
                                        CFDictionaryRef extensions, CMAudioFormatDescriptionRef* out);
KOROS_PLATFORM_API OSStatus CMVideoFormatDescriptionCreate(CFAllocatorRef allocator, CMVideoCodecType codecType, std::int32_t width,
                                        std::int32_t height, CFDictionaryRef extensions,
                                        CMVideoFormatDescriptionRef* out);
KOROS_PLATFORM_API OSStatus CMFormatDescriptionCreate(CFAllocatorRef allocator, CMMediaType mediaType, FourCharCode mediaSubType,
                                   CFDictionaryRef extensions, CMFormatDescriptionRef* out);
