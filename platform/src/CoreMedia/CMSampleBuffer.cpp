/*
 * Bundles an image or a set of audio segments with a format, timing and a sample count. create()
 * retains the parts and the destructor releases them, so creators that made a part themselves drop
 * their own reference afterwards. Simple getters add no reference; the audio list function can
 * also hand out the block buffer retained. Presence of an image is what marks a buffer as
 * unsuitable for audio access.
 */
#include "Platform/CoreMedia/CMSampleBuffer.h"

#include <cstddef>
#include <cstring>

opaqueCMSampleBuffer::~opaqueCMSampleBuffer()
{
    if (m_audioData) {
        m_audioData->release();
    }
    if (m_imageBuffer) {
        m_imageBuffer->release();
    }
    if (m_format) {
        m_format->release();
    }
}

// Any of the three objects may be null. Nothing here checks that the format suits the data, so
// that is up to the caller.
opaqueCMSampleBuffer* opaqueCMSampleBuffer::create(CMFormatDescriptionRef format, CVPixelBuffer* imageBuffer,
                                                   CMBlockBufferRef audioData, const CMSampleTimingInfo& timing,
                                                   std::int64_t numSamples)
{
    auto* buffer = new opaqueCMSampleBuffer();
    if (format) {
        format->retain();
    }
    if (imageBuffer) {
        imageBuffer->retain();
    }
    if (audioData) {
        audioData->retain();
    }
    buffer->m_format = format;
    buffer->m_imageBuffer = imageBuffer;
    buffer->m_audioData = audioData;
    buffer->m_timing = timing;
    buffer->m_numSamples = numSamples;
    return buffer;
}

CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef buffer)
{
    return buffer ? buffer->imageBuffer() : nullptr;
}

CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef buffer)
{
    // Without a buffer the time is invalid rather than zero, since zero would be a real time
    // stamp.
    return buffer ? buffer->timing().presentationTimeStamp : kCMTimeInvalid;
}

CMTime CMSampleBufferGetDuration(CMSampleBufferRef buffer)
{
    return buffer ? buffer->timing().duration : kCMTimeInvalid;
}

CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef buffer)
{
    return buffer ? buffer->formatDescription() : nullptr;
}

std::int64_t CMSampleBufferGetNumSamples(CMSampleBufferRef buffer)
{
    return buffer ? buffer->numSamples() : 0;
}

// Works in two steps: a call with a null list reports the size needed, and a second call with
// enough room fills it in. The list points into the block buffer's segments; no audio is copied.
OSStatus CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(CMSampleBufferRef buffer,
                                                                 std::size_t* bufferListSizeNeededOut,
                                                                 AudioBufferList* bufferListOut,
                                                                 std::size_t bufferListSize, CFAllocatorRef,
                                                                 CFAllocatorRef, std::uint32_t,
                                                                 CMBlockBufferRef* blockBufferOut)
{
    if (!buffer) {
        return kCMSampleBufferError_RequiredParameterMissing;
    }
    if (buffer->imageBuffer()) {
        return kCMSampleBufferError_InvalidMediaTypeForOperation;
    }
    CMBlockBufferRef data = buffer->audioData();
    const std::size_t bufferCount = data ? data->segmentCount() : 0;
    // Counts the list header plus one entry per segment. With an 8-byte header and 16-byte
    // entries, two segments need 40 bytes.
    const std::size_t needed = offsetof(AudioBufferList, mBuffers) + bufferCount * sizeof(AudioBuffer);
    // Set before the later checks, so a caller whose list is too small still learns the right
    // size.
    if (bufferListSizeNeededOut) {
        *bufferListSizeNeededOut = needed;
    }
    if (bufferCount == 0) {
        return kCMSampleBufferError_BufferHasNoSampleSizes;
    }
    if (!bufferListOut) {
        // A null list is a valid request only when the size was asked for; otherwise the call
        // would achieve nothing.
        return bufferListSizeNeededOut ? noErr : kCMSampleBufferError_RequiredParameterMissing;
    }
    if (bufferListSize < needed) {
        return kCMSampleBufferError_ArrayTooSmall;
    }

    // Several segments mean one channel in each. A single segment holds the channels together, so
    // its count comes from the format, or is 1 if the format is missing or gives 0. Stereo in one
    // segment reports 2, in two segments 1 each.
    const AudioStreamBasicDescription* asbd =
        CMAudioFormatDescriptionGetStreamBasicDescription(buffer->formatDescription());
    const UInt32 channelsPerBuffer =
        bufferCount > 1 ? 1 : (asbd && asbd->mChannelsPerFrame ? asbd->mChannelsPerFrame : 1);

    // mBuffers is declared with one element: address the entries through the list's bytes.
    auto* listBytes = reinterpret_cast<std::uint8_t*>(bufferListOut);
    const auto count = static_cast<UInt32>(bufferCount);
    std::memcpy(listBytes + offsetof(AudioBufferList, mNumberBuffers), &count, sizeof count);
    for (std::size_t i = 0; i < bufferCount; ++i) {
        // Segments are always 16-byte aligned, so the alignment flag needs no extra work.
        const AudioBuffer entry{channelsPerBuffer, static_cast<UInt32>(data->segmentSize(i)), data->segmentData(i)};
        std::memcpy(listBytes + offsetof(AudioBufferList, mBuffers) + i * sizeof(AudioBuffer), &entry, sizeof entry);
    }
    // This reference is the caller's to release. While it is held, the pointers in the list stay
    // valid even if the sample buffer goes away.
    if (blockBufferOut) {
        data->retain();
        *blockBufferOut = data;
    }
    return noErr;
}

// The unnamed flag and the two pointers are ignored. A format that is passed in is used as it is,
// without comparing it to the image.
OSStatus CMSampleBufferCreateForImageBuffer(CFAllocatorRef, CVImageBufferRef imageBuffer, bool, void*, void*,
                                            CMVideoFormatDescriptionRef formatDescription,
                                            const CMSampleTimingInfo* timing, CMSampleBufferRef* out)
{
    if (!out) {
        return kCMSampleBufferError_RequiredParameterMissing;
    }
    *out = nullptr;
    if (!imageBuffer) {
        return kCMSampleBufferError_RequiredParameterMissing;
    }
    // Missing timing becomes three invalid times, which the getters then return.
    const CMSampleTimingInfo times = timing ? *timing : CMSampleTimingInfo{kCMTimeInvalid, kCMTimeInvalid, kCMTimeInvalid};
    // Set only when a format is derived here from the image's pixel format and size, so that the
    // reference can be told apart from the caller's.
    CMVideoFormatDescriptionRef made = nullptr;
    if (!formatDescription) {
        CMVideoFormatDescriptionCreate(nullptr, imageBuffer->pixelFormatType(),
                                       static_cast<std::int32_t>(imageBuffer->width()),
                                       static_cast<std::int32_t>(imageBuffer->height()), nullptr, &made);
    }
    *out = opaqueCMSampleBuffer::create(formatDescription ? formatDescription : made, imageBuffer, nullptr, times, 1);
    // The sample buffer has retained the format by now; dropping the creation reference leaves it
    // as the owner. Releasing earlier would destroy the format before it was retained.
    if (made) {
        made->release();
    }
    return noErr;
}

OSStatus CMSampleBufferCreateWithAudioBuffers(CMAudioFormatDescriptionRef formatDescription,
                                              const std::vector<std::vector<std::uint8_t>>& buffers,
                                              const CMSampleTimingInfo& timing, std::int64_t numSamples,
                                              CMSampleBufferRef* out)
{
    if (!out) {
        return kCMSampleBufferError_RequiredParameterMissing;
    }
    // No vectors means no block buffer, and a later request for the audio list then fails with
    // BufferHasNoSampleSizes. Vectors that are merely empty still make segments of size 0.
    CMBlockBufferRef data = buffers.empty() ? nullptr : opaqueCMBlockBuffer::create(buffers);
    *out = opaqueCMSampleBuffer::create(formatDescription, nullptr, data, timing, numSamples);
    // Leaves the sample buffer holding the only reference to the copied audio.
    if (data) {
        data->release();
    }
    return noErr;
}
