#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/AudioToolbox/CoreAudioTypes.h"
#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/CoreMedia/CMBlockBuffer.h"
#include "Platform/CoreMedia/CMFormatDescription.h"
#include "Platform/CoreMedia/CMTime.h"
#include "Platform/CoreVideo/CVPixelBuffer.h"
#include "Platform/Foundation/NSObject.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct CMSampleTimingInfo {
    CMTime duration;
    CMTime presentationTimeStamp;
    CMTime decodeTimeStamp;
};

// One unit of captured media: a pixel buffer (video) or audio bytes, with its format and timing.
// Immutable; holds one reference to each object it carries.
class KOROS_PLATFORM_API opaqueCMSampleBuffer : public NSObject {
public:
    // +1; retains the objects given (each may be null).
    static opaqueCMSampleBuffer* create(CMFormatDescriptionRef format, CVPixelBuffer* imageBuffer,
                                        CMBlockBufferRef audioData, const CMSampleTimingInfo& timing,
                                        std::int64_t numSamples);

    CMFormatDescriptionRef formatDescription() const { return m_format; }
    CVPixelBuffer* imageBuffer() const { return m_imageBuffer; }
    CMBlockBufferRef audioData() const { return m_audioData; }
    const CMSampleTimingInfo& timing() const { return m_timing; }
    std::int64_t numSamples() const { return m_numSamples; }

private:
    opaqueCMSampleBuffer() = default;
    ~opaqueCMSampleBuffer() override;

    CMFormatDescriptionRef m_format = nullptr;
    CVPixelBuffer* m_imageBuffer = nullptr;
    CMBlockBufferRef m_audioData = nullptr;
    CMSampleTimingInfo m_timing{};
    std::int64_t m_numSamples = 0;
};

using CMSampleBufferRef = opaqueCMSampleBuffer*;

inline constexpr OSStatus kCMSampleBufferError_AllocationFailed = -12730;
inline constexpr OSStatus kCMSampleBufferError_RequiredParameterMissing = -12731;
inline constexpr OSStatus kCMSampleBufferError_BufferHasNoSampleSizes = -12735;
inline constexpr OSStatus kCMSampleBufferError_ArrayTooSmall = -12737;
inline constexpr OSStatus kCMSampleBufferError_InvalidMediaTypeForOperation = -12741;

inline constexpr std::uint32_t kCMSampleBufferFlag_AudioBufferList_Assure16ByteAlignment = 1u << 0;

// Borrowed; null for audio.
KOROS_PLATFORM_API CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef buffer);
// Invalid times for null.
KOROS_PLATFORM_API CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef buffer);
KOROS_PLATFORM_API CMTime CMSampleBufferGetDuration(CMSampleBufferRef buffer);
// Borrowed.
KOROS_PLATFORM_API CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef buffer);
KOROS_PLATFORM_API std::int64_t CMSampleBufferGetNumSamples(CMSampleBufferRef buffer);

// Fills bufferListOut (bufferListSize bytes) with one AudioBuffer per block segment, pointing into
// the block buffer stored in *blockBufferOut (+1, the caller releases it). Honours the capacity:
// audio that needs more AudioBuffers than bufferListSize holds gives kCMSampleBufferError_ArrayTooSmall
// and fills nothing. A buffer without audio data gives kCMSampleBufferError_BufferHasNoSampleSizes,
// a video buffer kCMSampleBufferError_InvalidMediaTypeForOperation, both filling nothing.
// bufferListSizeNeededOut (optional) receives the size needed even on failure. With
// kCMSampleBufferFlag_AudioBufferList_Assure16ByteAlignment the data pointers are 16-byte aligned.
KOROS_PLATFORM_API OSStatus CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
    CMSampleBufferRef buffer, std::size_t* bufferListSizeNeededOut, AudioBufferList* bufferListOut,
    std::size_t bufferListSize, CFAllocatorRef blockBufferStructureAllocator,
    CFAllocatorRef blockBufferBlockAllocator, std::uint32_t flags, CMBlockBufferRef* blockBufferOut);

// Creators: *out receives a +1 reference.
// formatDescription may be null (one is then made from the pixel buffer); timing may be null
// (invalid times).
KOROS_PLATFORM_API OSStatus CMSampleBufferCreateForImageBuffer(CFAllocatorRef allocator, CVImageBufferRef imageBuffer, bool dataReady,
                                            void* makeDataReadyCallback, void* makeDataReadyRefcon,
                                            CMVideoFormatDescriptionRef formatDescription,
                                            const CMSampleTimingInfo* timing, CMSampleBufferRef* out);
// Zero buffers make a sample buffer without audio data; more than one, non-interleaved audio.
KOROS_PLATFORM_API OSStatus CMSampleBufferCreateWithAudioBuffers(CMAudioFormatDescriptionRef formatDescription,
                                              const std::vector<std::vector<std::uint8_t>>& buffers,
                                              const CMSampleTimingInfo& timing, std::int64_t numSamples,
                                              CMSampleBufferRef* out);
