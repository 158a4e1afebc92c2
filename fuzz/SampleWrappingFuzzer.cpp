// The wrapping of GStreamer samples into platform sample buffers. The first line of the input is the
// sample's caps as text (fixed, as negotiated; audio is described by the format the caps map to). The
// bytes after it make the buffer: one to three memories of random size, offset and slack, read-only or
// not, with or without a video meta whose plane offsets and strides are GStreamer's own, padded or
// anything at all; random time stamps and a random segment.
// A pixel buffer must lie inside the buffer's memory, hold whole rows where GStreamer vouched for the
// buffer's size, be made exactly when the frame is one we deliver and can be mapped, keep the memory
// alive until it is released and then give it back. An audio buffer must carry exactly the sample's
// whole frames with their exact duration. Both carry the presentation time given: the sample's clock
// time or any other.

#include "FuzzSupport.h"
#include "GstFuzzSupport.h"

#include "gstreamer/CapsFormatMapping.h"
#include "gstreamer/GstSampleWrapping.h"

#include <Platform/CoreMedia/CMBlockBuffer.h>
#include <Platform/CoreMedia/CMSampleBuffer.h>
#include <Platform/CoreVideo/CVPixelBuffer.h>
#include <Platform/Foundation/NSObject.h>

#include <gst/video/video.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using KorosFuzz::Finding;
using KorosPlatform::CapsFormatMapping;
using KorosPlatform::GstHandle;
using KorosPlatform::GstSampleWrapping;

// Larger frames are not made: every byte of a wrapped frame is read.
constexpr std::size_t MaxBufferBytes = std::size_t{4} << 20;

// Blocks handed to GStreamer and not yet given back; the fuzz loop is single-threaded.
int g_liveBlocks = 0;

void FreeBlock(gpointer block)
{
    g_free(block);
    --g_liveBlocks;
}

GstMemory* NewMemory(FuzzedDataProvider& input, std::size_t size)
{
    const auto offset = input.ConsumeIntegralInRange<std::size_t>(0, 64);
    const auto slack = input.ConsumeIntegralInRange<std::size_t>(0, 64);
    const std::size_t blockSize = std::max<std::size_t>(offset + size + slack, 1);
    auto* block = static_cast<guint8*>(g_malloc(blockSize));
    for (std::size_t i = 0; i < blockSize; ++i) {
        block[i] = static_cast<guint8>(i * 31 + 7);
    }
    ++g_liveBlocks;
    const auto flags = input.ConsumeBool() ? GST_MEMORY_FLAG_READONLY : GstMemoryFlags{};
    return gst_memory_new_wrapped(flags, block, blockSize, offset, size, block, FreeBlock);
}

// Near the size GStreamer computes for the caps, or any size.
std::size_t ConsumeBufferSize(FuzzedDataProvider& input, const GstVideoInfo* info)
{
    if (info && GST_VIDEO_INFO_SIZE(info) <= MaxBufferBytes && input.ConsumeIntegralInRange<int>(0, 3) != 0) {
        const auto size =
            static_cast<std::int64_t>(GST_VIDEO_INFO_SIZE(info)) + input.ConsumeIntegralInRange<int>(-16, 16);
        return static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, MaxBufferBytes));
    }
    return input.ConsumeIntegralInRange<std::size_t>(0, 1 << 16);
}

GstBuffer* ConsumeBuffer(FuzzedDataProvider& input, std::size_t size)
{
    GstBuffer* buffer = gst_buffer_new();
    const int pieces = input.ConsumeIntegralInRange<int>(1, 3);
    std::size_t remaining = size;
    for (int piece = 1; piece <= pieces; ++piece) {
        const std::size_t part = piece == pieces ? remaining : input.ConsumeIntegralInRange<std::size_t>(0, remaining);
        gst_buffer_append_memory(buffer, NewMemory(input, part));
        remaining -= part;
    }
    return buffer;
}

// A meta GStreamer accepts for the caps (same format and planes, at least their size) whose layout
// may say anything.
void AddVideoMeta(FuzzedDataProvider& input, GstBuffer* buffer, const GstVideoInfo& info)
{
    gsize offsets[GST_VIDEO_MAX_PLANES] = {};
    gint strides[GST_VIDEO_MAX_PLANES] = {};
    const guint planes = GST_VIDEO_INFO_N_PLANES(&info);
    for (guint plane = 0; plane < planes; ++plane) {
        offsets[plane] = GST_VIDEO_INFO_PLANE_OFFSET(&info, plane);
        strides[plane] = GST_VIDEO_INFO_PLANE_STRIDE(&info, plane);
        switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            offsets[plane] += input.ConsumeIntegralInRange<gsize>(0, 256);
            strides[plane] += input.ConsumeIntegralInRange<gint>(0, 64);
            break;
        case 1:
            offsets[plane] = input.ConsumeIntegralInRange<gsize>(0, gst_buffer_get_size(buffer) + 64);
            strides[plane] = input.ConsumeIntegral<gint>();
            break;
        default:
            break;
        }
    }
    const guint width = GST_VIDEO_INFO_WIDTH(&info) + input.ConsumeIntegralInRange<guint>(0, 2);
    const guint height = GST_VIDEO_INFO_HEIGHT(&info) + input.ConsumeIntegralInRange<guint>(0, 2);
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info), width, height,
                                   planes, offsets, strides);
}

GstClockTime ConsumeClockTime(FuzzedDataProvider& input)
{
    return input.ConsumeIntegralInRange<int>(0, 7) == 0
        ? GST_CLOCK_TIME_NONE
        : input.ConsumeIntegralInRange<GstClockTime>(0, GstClockTime{1} << 62);
}

// A segment as GStreamer's elements make it: through a seek (refused seeks leave the default).
GstSegment ConsumeSegment(FuzzedDataProvider& input)
{
    GstSegment segment;
    gst_segment_init(&segment, input.ConsumeIntegralInRange<int>(0, 3) == 0 ? GST_FORMAT_BYTES : GST_FORMAT_TIME);
    constexpr double rates[] = {1.0, -1.0, 2.0, 0.5, -0.5};
    const double rate = rates[input.ConsumeIntegralInRange<std::size_t>(0, std::size(rates) - 1)];
    const GstClockTime start = ConsumeClockTime(input) % (GstClockTime{1} << 62);
    const GstClockTime length = ConsumeClockTime(input);
    // Playing backwards needs an end to count from.
    const bool open = rate > 0 && !GST_CLOCK_TIME_IS_VALID(length);
    gst_segment_do_seek(&segment, rate, segment.format, GST_SEEK_FLAG_NONE, GST_SEEK_TYPE_SET, start,
                        open ? GST_SEEK_TYPE_NONE : GST_SEEK_TYPE_SET, start + length % (GstClockTime{1} << 62),
                        nullptr);
    segment.base = ConsumeClockTime(input) % (GstClockTime{1} << 62);
    return segment;
}

CMTime ExpectedPresentation(GstClockTime nanoseconds)
{
    if (!GST_CLOCK_TIME_IS_VALID(nanoseconds) || nanoseconds > static_cast<GstClockTime>(INT64_MAX)) {
        return kCMTimeInvalid;
    }
    return CMTimeMake(static_cast<std::int64_t>(nanoseconds), 1000000000);
}

bool SameTime(CMTime a, CMTime b)
{
    return CMTIME_IS_VALID(a) == CMTIME_IS_VALID(b) && (!CMTIME_IS_VALID(a) || CMTimeCompare(a, b) == 0);
}

// [begin, begin + size) inside one memory of the buffer, as GStreamer maps it.
bool InsideOneMemory(GstBuffer* buffer, const std::uint8_t* begin, std::size_t size)
{
    for (guint index = 0; index < gst_buffer_n_memory(buffer); ++index) {
        GstMemory* memory = gst_buffer_peek_memory(buffer, index);
        GstMapInfo map;
        if (!gst_memory_map(memory, &map, GST_MAP_READ)) {
            continue;
        }
        const bool inside =
            begin >= map.data && size <= map.size && static_cast<std::size_t>(begin - map.data) <= map.size - size;
        gst_memory_unmap(memory, &map);
        if (inside) {
            return true;
        }
    }
    return false;
}

unsigned char g_sink = 0;

// Every byte the pixel buffer claims, read: the sanitizer sees a byte outside the memory.
void ReadAll(CVPixelBufferRef pixels)
{
    CVPixelBufferLockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
    const auto* base = static_cast<const unsigned char*>(CVPixelBufferGetBaseAddress(pixels));
    for (std::size_t i = 0; i < CVPixelBufferGetDataSize(pixels); ++i) {
        g_sink ^= base[i];
    }
    CVPixelBufferUnlockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
}

std::size_t BytesPerPixel(GstVideoFormat format)
{
    return format == GST_VIDEO_FORMAT_UYVY ? 2 : 4;
}

// Checked while the sample is still held; the caller reads the pixels again after letting it go.
void CheckVideo(const NSRef<opaqueCMSampleBuffer>& wrapped, GstSample* sample, const GstVideoInfo* info,
                CMTime presentation)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
    const bool delivered = info &&
        (GST_VIDEO_INFO_FORMAT(info) == GST_VIDEO_FORMAT_BGRA || GST_VIDEO_INFO_FORMAT(info) == GST_VIDEO_FORMAT_ARGB ||
         GST_VIDEO_INFO_FORMAT(info) == GST_VIDEO_FORMAT_UYVY);
    if (!delivered) {
        if (wrapped) {
            Finding("a frame that is not one plane of a format we deliver was wrapped");
        }
        return;
    }
    // Without a meta GStreamer maps a frame exactly when the buffer holds the size the caps give.
    if (!meta && static_cast<bool>(wrapped) != (gst_buffer_get_size(buffer) >= GST_VIDEO_INFO_SIZE(info))) {
        Finding(wrapped ? "a frame smaller than its caps say was wrapped"
                        : "a frame that can be mapped was not wrapped");
    }
    if (!wrapped) {
        return;
    }
    CVPixelBufferRef pixels = CMSampleBufferGetImageBuffer(wrapped.get());
    const std::size_t width = meta ? meta->width : GST_VIDEO_INFO_WIDTH(info);
    const std::size_t height = meta ? meta->height : GST_VIDEO_INFO_HEIGHT(info);
    const auto stride = static_cast<std::size_t>(meta ? meta->stride[0] : GST_VIDEO_INFO_PLANE_STRIDE(info, 0));
    if (!pixels || CVPixelBufferGetWidth(pixels) != width || CVPixelBufferGetHeight(pixels) != height ||
        CVPixelBufferGetBytesPerRow(pixels) != stride) {
        Finding("a pixel buffer does not have the frame's size or stride");
    }
    const char* formatName = GstSampleWrapping::videoFormatNameFor(CVPixelBufferGetPixelFormatType(pixels));
    if (!formatName || std::strcmp(formatName, gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(info))) != 0) {
        Finding("a pixel buffer's format is not the frame's");
    }
    CVPixelBufferLockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
    const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(pixels));
    const std::size_t dataSize = CVPixelBufferGetDataSize(pixels);
    CVPixelBufferUnlockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
    // Several memories without a meta are mapped as one merged copy, which is not the buffer's.
    if ((meta || gst_buffer_n_memory(buffer) == 1) && !InsideOneMemory(buffer, base, dataSize)) {
        Finding("a pixel buffer reaches outside the buffer's memory");
    }
    if (!meta && (stride < width * BytesPerPixel(GST_VIDEO_INFO_FORMAT(info)) || height > dataSize / stride)) {
        Finding("a pixel buffer GStreamer vouched for does not hold the frame's rows");
    }
    const CMTime duration = CMSampleBufferGetDuration(wrapped.get());
    const gint rateNumerator = GST_VIDEO_INFO_FPS_N(info);
    const gint rateDenominator = GST_VIDEO_INFO_FPS_D(info);
    if (rateNumerator > 0 && rateDenominator > 0) {
        if (!CMTIME_IS_VALID(duration) ||
            duration.value * rateNumerator != static_cast<std::int64_t>(duration.timescale) * rateDenominator) {
            Finding("a frame's duration is not exactly one frame at the caps' rate");
        }
    } else if (!SameTime(duration, ExpectedPresentation(GST_BUFFER_DURATION(buffer)))) {
        Finding("a frame without a rate in its caps does not carry the buffer's duration");
    }
    if (!SameTime(CMSampleBufferGetPresentationTimeStamp(wrapped.get()), presentation)) {
        Finding("a frame does not carry the presentation time it was given");
    }
    const NSRef<opaqueCMSampleBuffer> retimed = GstSampleWrapping::retimed(wrapped.get(), kCMTimeZero, kCMTimeInvalid);
    if (CMSampleBufferGetImageBuffer(retimed.get()) != pixels ||
        !SameTime(CMSampleBufferGetPresentationTimeStamp(retimed.get()), kCMTimeZero)) {
        Finding("a retimed frame does not carry the same pixels at the new time");
    }
}

void CheckAudio(const NSRef<opaqueCMSampleBuffer>& wrapped, GstSample* sample, CMFormatDescriptionRef description,
                CMTime presentation)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const AudioStreamBasicDescription* asbd = CMAudioFormatDescriptionGetStreamBasicDescription(description);
    const std::size_t frames = gst_buffer_get_size(buffer) / asbd->mBytesPerFrame;
    if (!wrapped) {
        if (frames > 0) {
            Finding("audio with whole frames was not wrapped");
        }
        return;
    }
    const std::size_t bytes = frames * asbd->mBytesPerFrame;
    CMBlockBufferRef audio = wrapped->audioData();
    std::vector<std::uint8_t> expected(bytes);
    if (bytes > 0) {
        gst_buffer_extract(buffer, 0, expected.data(), bytes);
    }
    if (CMSampleBufferGetNumSamples(wrapped.get()) != static_cast<std::int64_t>(frames) || !audio ||
        audio->segmentCount() != 1 || audio->segmentSize(0) != bytes ||
        (bytes > 0 && std::memcmp(audio->segmentData(0), expected.data(), bytes) != 0)) {
        Finding("audio does not carry exactly the sample's whole frames");
    }
    const CMTime duration = CMSampleBufferGetDuration(wrapped.get());
    if (!CMTIME_IS_VALID(duration) || duration.value * static_cast<std::int64_t>(asbd->mSampleRate) !=
                                          static_cast<std::int64_t>(frames) * duration.timescale) {
        Finding("audio's duration is not exactly its frames at the format's rate");
    }
    if (!SameTime(CMSampleBufferGetPresentationTimeStamp(wrapped.get()), presentation)) {
        Finding("audio does not carry the presentation time it was given");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KorosFuzz::StartGStreamer();
    std::size_t rest = 0;
    const std::string capsText = KorosFuzz::FirstLine(data, size, &rest);
    GstHandle<GstCaps> caps = KorosFuzz::ParseCaps(capsText);
    // What a negotiated sample carries.
    if (!caps || gst_caps_get_size(caps.get()) != 1 || !gst_caps_is_fixed(caps.get())) {
        return 0;
    }
    FuzzedDataProvider input(data + rest, size - rest);
    const std::int64_t liveBefore = NSObject::liveObjectCount();
    {
        const bool audio = gst_structure_has_name(gst_caps_get_structure(caps.get(), 0), "audio/x-raw");
        std::vector<KorosPlatform::DeviceFormat> audioFormats;
        if (audio) {
            audioFormats = CapsFormatMapping::formatsOf(caps.get(), false, true);
            if (audioFormats.empty()) {
                return 0;
            }
        }
        GstVideoInfo info;
        const bool hasInfo = !audio && gst_video_info_from_caps(&info, caps.get());
        // The capture's caps filter fixes a published size.
        if (hasInfo && (GST_VIDEO_INFO_WIDTH(&info) < 1 || GST_VIDEO_INFO_HEIGHT(&info) < 1 ||
                        GST_VIDEO_INFO_WIDTH(&info) > CapsFormatMapping::MaxDimension ||
                        GST_VIDEO_INFO_HEIGHT(&info) > CapsFormatMapping::MaxDimension)) {
            return 0;
        }
        GstBuffer* buffer = ConsumeBuffer(input, ConsumeBufferSize(input, hasInfo ? &info : nullptr));
        if (hasInfo && input.ConsumeBool()) {
            AddVideoMeta(input, buffer, info);
        }
        GST_BUFFER_PTS(buffer) = ConsumeClockTime(input);
        GST_BUFFER_DURATION(buffer) = ConsumeClockTime(input);
        const GstSegment segment = ConsumeSegment(input);
        GstSample* sample = gst_sample_new(buffer, caps.get(), &segment, nullptr);
        gst_buffer_unref(buffer);

        const GstClockTime clockTime = GstSampleWrapping::clockTimeOf(sample, ConsumeClockTime(input));
        const GstClockTime presentation = input.ConsumeBool() ? clockTime : input.ConsumeIntegral<GstClockTime>();

        NSRef<opaqueCMSampleBuffer> wrapped;
        if (audio) {
            const auto& format = audioFormats.front();
            wrapped = GstSampleWrapping::wrapAudio(sample, format.format->formatDescription(), presentation);
            CheckAudio(wrapped, sample, format.format->formatDescription(), ExpectedPresentation(presentation));
        } else {
            wrapped = GstSampleWrapping::wrapVideo(sample, presentation);
            CheckVideo(wrapped, sample, hasInfo ? &info : nullptr, ExpectedPresentation(presentation));
        }
        gst_sample_unref(sample);
        caps.reset();
        if (CVPixelBufferRef pixels = wrapped ? CMSampleBufferGetImageBuffer(wrapped.get()) : nullptr) {
            ReadAll(pixels);
        }
        wrapped = nullptr;
        if (g_liveBlocks != 0) {
            Finding("the buffer's memory was not given back when the sample buffer was released");
        }
    }
    if (NSObject::liveObjectCount() != liveBefore) {
        Finding("a platform object stayed alive");
    }
    return 0;
}
