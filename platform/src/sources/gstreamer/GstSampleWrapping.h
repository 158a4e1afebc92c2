#pragma once

#include "GstHandle.h"
#include "Platform/CoreMedia/CMSampleBuffer.h"
#include "Platform/Foundation/NSRef.h"

namespace KorosPlatform {

// GStreamer samples as platform sample buffers.
class GstSampleWrapping {
public:
    // GStreamer's video format name for a requested pixel format (BGRA, ARGB, 2vuy); null when
    // the format is not one we deliver.
    static const char* videoFormatNameFor(OSType pixelFormat);

    // A sample buffer over the sample's one-plane video frame, without copying: the pixel buffer
    // keeps the GStreamer buffer referenced and mapped until it is released. Presentation time
    // presentationNanoseconds (clock time); duration from the caps' frame rate (exact), else
    // from the buffer, else invalid. Null when the frame cannot be mapped or is not one plane of
    // a format we deliver.
    static NSRef<opaqueCMSampleBuffer> wrapVideo(GstSample* sample, GstClockTime presentationNanoseconds);

    // For a frame that came but cannot be read or converted: a BGRA pixel buffer of the caps' size
    // (1x1 without one) that refuses to lock, with the times wrapVideo gives, so that the consumer
    // counts a frame it could not decode where the frame belongs. Null only when nothing can be made.
    static NSRef<opaqueCMSampleBuffer> unreadableVideo(GstSample* sample, GstClockTime presentationNanoseconds);

    // The same pixel buffer and format with other times (for reporting drops).
    static NSRef<opaqueCMSampleBuffer> retimed(CMSampleBufferRef sampleBuffer, CMTime presentationTime, CMTime duration);

    // A sample buffer with a copy of the sample's bytes, in description's format (interleaved
    // PCM); duration from the number of frames and the rate, exactly.
    static NSRef<opaqueCMSampleBuffer> wrapAudio(GstSample* sample, CMFormatDescriptionRef description,
                                                 GstClockTime presentationNanoseconds);

    // Clock time of the buffer's presentation (running time plus base time), or none.
    static GstClockTime clockTimeOf(GstSample* sample, GstClockTime baseTime);

    static CMTime nanoseconds(GstClockTime time);

private:
    static NSRef<opaqueCMSampleBuffer> videoSample(CVPixelBufferRef pixels, CMTime duration,
                                                   GstClockTime presentationNanoseconds);
};

} // namespace KorosPlatform
