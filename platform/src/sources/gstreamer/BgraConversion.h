#pragma once

#include "ConversionHelper.h"
#include "GstHandle.h"

#include <gst/video/video.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace libyuv {
struct YuvConstants;
}

namespace KorosPlatform {

// Turns the YUV frames most cameras deliver (YUY2, NV12, and I420 from jpegdec) into BGRA samples with
// libyuv, which costs about one frame copy where GStreamer's videoconvert costs several. The matrix
// and range come from the caps' colorimetry, and chroma is interpolated between samples for YUY2 and
// NV12 and repeated for I420, as videoconvert does for the same caps. Matrices libyuv does not know (FCC, SMPTE 240M) go through
// GStreamer's own video converter. Frames are written into buffers of a pool of its own, which come
// back to it when the last pixel buffer over them is released (on whichever thread that is), so
// steady-state capture writes into memory that is already mapped. Frames from 640x360 up convert in two
// halves, the second on a helper thread it owns, where the process may use two processors. One thread at
// a time (the video reader's).
class BgraConversion {
public:
    BgraConversion();
    ~BgraConversion();
    BgraConversion(const BgraConversion&) = delete;
    BgraConversion& operator=(const BgraConversion&) = delete;

    static bool converts(GstVideoFormat format);
    // The appsink caps that accept BGRA and every format converted here.
    static GstHandle<GstCaps> acceptedCaps();

    // A BGRA sample with the buffer's times, offsets and the sample's segment; the input sample
    // itself when it already is BGRA; null when the frame cannot be read or converted.
    GstHandle<GstSample> convert(GstSample* sample);

private:
    bool configure(GstCaps* caps);
    bool convertFrame(const GstVideoFrame& input, GstVideoFrame& output);
    // Rows first to last (first even) of the frame, with the strip scratch of that half.
    bool convertRows(const GstVideoFrame& input, GstVideoFrame& output, int half, int first, int last);

    GstHandle<GstCaps> m_inputCaps;
    GstVideoInfo m_input{};
    GstVideoInfo m_output{};
    GstHandle<GstCaps> m_outputCaps;
    GstHandle<GstBufferPool> m_pool;
    // Null when the fallback converter is used.
    const libyuv::YuvConstants* m_matrix = nullptr;
    struct ConverterDeleter {
        void operator()(GstVideoConverter* converter) const { gst_video_converter_free(converter); }
    };
    std::unique_ptr<GstVideoConverter, ConverterDeleter> m_fallback;
    // NV12's chroma split into planes, and for each half a strip of rows as 4:2:2 planes for libyuv's
    // filtering conversion.
    std::vector<std::uint8_t> m_chroma;
    std::vector<std::uint8_t> m_strips[2];
    std::unique_ptr<ConversionHelper> m_helper;
};

} // namespace KorosPlatform
