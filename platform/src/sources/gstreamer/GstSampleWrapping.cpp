/*
 * Turns GStreamer samples into platform sample buffers. clockTimeOf gives a time on the pipeline's
 * clock, in the form the wrap methods take as presentation time. Video is wrapped in place: a
 * MappedFrame travels with the pixel buffer, whose release callback undoes the mapping. Audio is
 * copied, so its GStreamer buffer is unmapped before the method returns. wrapVideo and wrapAudio
 * return null for input they cannot use, and unreadableVideo can then stand in for a lost frame.
 */
#include "GstSampleWrapping.h"

#include "Platform/CoreVideo/CVPixelBuffer.h"

#include <gst/video/video.h>
#include <glog/logging.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace KorosPlatform {

namespace {

// What a pixel buffer made over a GStreamer frame owns until it dies.
struct MappedFrame {
    GstHandle<GstSample> sample;
    GstVideoFrame frame{};
};

// Runs on whichever thread releases the pixel buffer last (usually a delegate queue).
void ReleaseMappedFrame(void* refCon, const void* /*baseAddress*/)
{
    // Takes ownership back first; the unmap runs while the frame still exists, and the sample
    // reference goes at the end of the scope.
    std::unique_ptr<MappedFrame> mapped(static_cast<MappedFrame*>(refCon));
    gst_video_frame_unmap(&mapped->frame);
}

// Reverse of videoFormatNameFor; 0 marks a format that wrapVideo rejects.
OSType PixelFormatOf(GstVideoFormat format)
{
    switch (format) {
    case GST_VIDEO_FORMAT_BGRA:
        return kCVPixelFormatType_32BGRA;
    case GST_VIDEO_FORMAT_ARGB:
        return kCVPixelFormatType_32ARGB;
    case GST_VIDEO_FORMAT_UYVY:
        return kCVPixelFormatType_422YpCbCr8;
    default:
        return 0;
    }
}

// From the caps' frame rate (exact), else from the buffer, else invalid.
CMTime FrameDuration(const GstVideoInfo* info, GstBuffer* buffer)
{
    if (info && GST_VIDEO_INFO_FPS_N(info) > 0 && GST_VIDEO_INFO_FPS_D(info) > 0) {
        // The duration is the inverted rate: 30000/1001 frames per second gives 1001/30000 s with
        // no rounding. A rate of 0/1, used for variable rates, falls through to the buffer's own
        // duration.
        return CMTimeMake(GST_VIDEO_INFO_FPS_D(info), GST_VIDEO_INFO_FPS_N(info));
    }
    if (buffer && GST_BUFFER_DURATION_IS_VALID(buffer)) {
        return GstSampleWrapping::nanoseconds(GST_BUFFER_DURATION(buffer));
    }
    return kCMTimeInvalid;
}

} // namespace

const char* GstSampleWrapping::videoFormatNameFor(OSType pixelFormat)
{
    switch (pixelFormat) {
    case kCVPixelFormatType_32BGRA:
        return "BGRA";
    case kCVPixelFormatType_32ARGB:
        return "ARGB";
    case kCVPixelFormatType_422YpCbCr8:
        return "UYVY";
    default:
        return nullptr;
    }
}

CMTime GstSampleWrapping::nanoseconds(GstClockTime time)
{
    // GstClockTime is unsigned and CMTime's value is signed, so a time above the signed maximum
    // would turn negative in the cast below.
    if (!GST_CLOCK_TIME_IS_VALID(time) || time > static_cast<GstClockTime>(std::numeric_limits<std::int64_t>::max())) {
        return kCMTimeInvalid;
    }
    return CMTimeMake(static_cast<std::int64_t>(time), 1000000000);
}

GstClockTime GstSampleWrapping::clockTimeOf(GstSample* sample, GstClockTime baseTime)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer) || !GST_CLOCK_TIME_IS_VALID(baseTime)) {
        return GST_CLOCK_TIME_NONE;
    }
    GstClockTime running = GST_BUFFER_PTS(buffer);
    // Running time counts from the segment's start: in a plain segment that starts at 1 s, a PTS
    // of 3 s is 2 s of running time, and a base time of 100 s makes it 102 s on the clock. A PTS
    // outside the segment has no running time and yields none. Without a time segment the PTS
    // itself counts as running time.
    if (segment && segment->format == GST_FORMAT_TIME) {
        running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    }
    return GST_CLOCK_TIME_IS_VALID(running) ? running + baseTime : GST_CLOCK_TIME_NONE;
}

NSRef<opaqueCMSampleBuffer> GstSampleWrapping::wrapVideo(GstSample* sample, GstClockTime presentationNanoseconds)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (!buffer || !caps || !gst_video_info_from_caps(&info, caps)) {
        return nullptr;
    }
    const OSType pixelFormat = PixelFormatOf(GST_VIDEO_INFO_FORMAT(&info));
    if (pixelFormat == 0 || GST_VIDEO_INFO_N_PLANES(&info) != 1) {
        LOG(ERROR) << "GStreamer delivered video in " << gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info))
                   << ", which is not one plane of BGRA, ARGB or UYVY";
        return nullptr;
    }
    // On the heap because the release callback needs the same address after this method has
    // returned.
    auto mapped = std::make_unique<MappedFrame>();
    mapped->sample = GstHandle<GstSample>::retained(sample);
    // The frame holds its own reference to the buffer until it is unmapped.
    if (!gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ)) {
        LOG(ERROR) << "A GStreamer video buffer could not be mapped";
        return nullptr;
    }
    auto* data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0));
    const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0));
    // The size runs from the plane's first byte to the end of the mapping, not from the mapping's
    // start: a plane 16 bytes into a map of 1228816 bytes leaves 1228800, which is 480 rows of
    // 2560.
    const auto* mapEnd = static_cast<const std::uint8_t*>(mapped->frame.map[0].data) + mapped->frame.map[0].size;
    const auto dataSize = static_cast<std::size_t>(mapEnd - data);
    const auto width = static_cast<std::size_t>(GST_VIDEO_FRAME_WIDTH(&mapped->frame));
    const auto height = static_cast<std::size_t>(GST_VIDEO_FRAME_HEIGHT(&mapped->frame));

    CVPixelBufferRef pixels = nullptr;
    MappedFrame* owner = mapped.get();
    if (CVPixelBufferCreateWithBytesAndSize(nullptr, width, height, pixelFormat, data, stride, dataSize,
                                            ReleaseMappedFrame, owner, nullptr, &pixels)
        != kCVReturnSuccess) {
        // The frame still belongs to this method here: it is unmapped by hand, then mapped frees
        // the struct and the sample reference.
        gst_video_frame_unmap(&mapped->frame);
        return nullptr;
    }
    mapped.release(); // the pixel buffer's release callback owns it now
    // Gives back the creation reference on return; after that the finished sample buffer is what
    // keeps the frame mapped.
    auto pixelBuffer = NSRef<CVPixelBuffer>::adopt(pixels);

    return videoSample(pixels, FrameDuration(&info, buffer), presentationNanoseconds);
}

NSRef<opaqueCMSampleBuffer> GstSampleWrapping::unreadableVideo(GstSample* sample, GstClockTime presentationNanoseconds)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    // info is filled in only when this is true, so the size and the duration below both depend on
    // it.
    const bool described = caps && gst_video_info_from_caps(&info, caps);
    const std::size_t width = described ? static_cast<std::size_t>(GST_VIDEO_INFO_WIDTH(&info)) : 1;
    const std::size_t height = described ? static_cast<std::size_t>(GST_VIDEO_INFO_HEIGHT(&info)) : 1;
    CVPixelBufferRef pixels = nullptr;
    if (CVPixelBufferCreate(nullptr, width, height, kCVPixelFormatType_32BGRA, nullptr, &pixels) != kCVReturnSuccess) {
        return nullptr;
    }
    auto pixelBuffer = NSRef<CVPixelBuffer>::adopt(pixels);
    // The pixels are never written, so a consumer must not be able to read them as a picture.
    CVPixelBufferSetRefusesLock(pixels, true);
    return videoSample(pixels, FrameDuration(described ? &info : nullptr, buffer), presentationNanoseconds);
}

NSRef<opaqueCMSampleBuffer> GstSampleWrapping::videoSample(CVPixelBufferRef pixels, CMTime duration,
                                                           GstClockTime presentationNanoseconds)
{
    // An unusable presentation time becomes an invalid CMTime; the sample buffer is still made.
    const CMSampleTimingInfo timing{duration, nanoseconds(presentationNanoseconds), kCMTimeInvalid};
    CMSampleBufferRef sampleBuffer = nullptr;
    CMSampleBufferCreateForImageBuffer(nullptr, pixels, true, nullptr, nullptr, nullptr, &timing, &sampleBuffer);
    return NSRef<opaqueCMSampleBuffer>::adopt(sampleBuffer);
}

NSRef<opaqueCMSampleBuffer> GstSampleWrapping::retimed(CMSampleBufferRef sampleBuffer, CMTime presentationTime,
                                                       CMTime duration)
{
    const CMSampleTimingInfo timing{duration, presentationTime, kCMTimeInvalid};
    return NSRef<opaqueCMSampleBuffer>::adopt(opaqueCMSampleBuffer::create(
        sampleBuffer->formatDescription(), sampleBuffer->imageBuffer(), sampleBuffer->audioData(), timing,
        sampleBuffer->numSamples()));
}

NSRef<opaqueCMSampleBuffer> GstSampleWrapping::wrapAudio(GstSample* sample, CMFormatDescriptionRef description,
                                                         GstClockTime presentationNanoseconds)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const AudioStreamBasicDescription* asbd = CMAudioFormatDescriptionGetStreamBasicDescription(description);
    // A frame size of zero would divide by zero below, and a rate under 1 would become a time
    // scale of 0.
    if (!buffer || !asbd || asbd->mBytesPerFrame == 0 || asbd->mSampleRate < 1) {
        return nullptr;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        LOG(ERROR) << "A GStreamer audio buffer could not be mapped";
        return nullptr;
    }
    // Counts whole frames and cuts off a trailing partial one. With 4 bytes per frame, 1923 bytes
    // give 480 frames and a copy of 1920 bytes, which at 48000 Hz lasts 480/48000 s, or 10 ms.
    const std::size_t frames = map.size / asbd->mBytesPerFrame;
    // One inner vector, because interleaved PCM keeps all channels in one buffer. The copy comes
    // before the unmap, after which map.data is no longer valid.
    std::vector<std::vector<std::uint8_t>> bytes{std::vector<std::uint8_t>(map.data, map.data + frames * asbd->mBytesPerFrame)};
    gst_buffer_unmap(buffer, &map);
    const CMSampleTimingInfo timing{CMTimeMake(static_cast<std::int64_t>(frames), static_cast<std::int32_t>(asbd->mSampleRate)),
                                    nanoseconds(presentationNanoseconds), kCMTimeInvalid};
    CMSampleBufferRef sampleBuffer = nullptr;
    if (CMSampleBufferCreateWithAudioBuffers(description, bytes, timing, static_cast<std::int64_t>(frames), &sampleBuffer)
        != noErr) {
        return nullptr;
    }
    return NSRef<opaqueCMSampleBuffer>::adopt(sampleBuffer);
}

} // namespace KorosPlatform
