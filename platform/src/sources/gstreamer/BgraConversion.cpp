#include "BgraConversion.h"

#include <glog/logging.h>
#include <libyuv.h>

#include <algorithm>

namespace KorosPlatform {

namespace {

// YUY2 is split into planes this many rows at a time, so that the planes stay in the cache between
// the split and the conversion.
constexpr int YuyvStripRows = 16;

// libyuv's constants for the caps' matrix and range; null for a matrix it has none for.
const libyuv::YuvConstants* MatrixFor(const GstVideoColorimetry& colorimetry)
{
    const bool full = colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    switch (colorimetry.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT601:
        return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
    case GST_VIDEO_COLOR_MATRIX_BT709:
        return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    case GST_VIDEO_COLOR_MATRIX_BT2020:
        return full ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    default:
        return nullptr;
    }
}

int Width(const GstVideoFrame& frame)
{
    return GST_VIDEO_FRAME_WIDTH(&frame);
}

int Height(const GstVideoFrame& frame)
{
    return GST_VIDEO_FRAME_HEIGHT(&frame);
}

const std::uint8_t* Plane(const GstVideoFrame& frame, int plane)
{
    return static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
}

int Stride(const GstVideoFrame& frame, int plane)
{
    return GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
}

} // namespace

BgraConversion::BgraConversion() = default;

BgraConversion::~BgraConversion()
{
    // Buffers still out with pixel buffers are freed, not pooled, when they come back.
    if (m_pool) {
        gst_buffer_pool_set_active(m_pool.get(), FALSE);
    }
}

bool BgraConversion::converts(GstVideoFormat format)
{
    return format == GST_VIDEO_FORMAT_YUY2 || format == GST_VIDEO_FORMAT_NV12 || format == GST_VIDEO_FORMAT_I420;
}

GstHandle<GstCaps> BgraConversion::acceptedCaps()
{
    return GstHandle<GstCaps>::adopt(gst_caps_from_string("video/x-raw, format=(string){ BGRA, YUY2, NV12, I420 }"));
}

bool BgraConversion::configure(GstCaps* caps)
{
    if (m_inputCaps && gst_caps_is_equal(m_inputCaps.get(), caps)) {
        return true;
    }
    m_inputCaps = {};
    m_fallback.reset();
    if (m_pool) {
        gst_buffer_pool_set_active(m_pool.get(), FALSE);
        m_pool = {};
    }
    if (!gst_video_info_from_caps(&m_input, caps)) {
        return false;
    }
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&m_input);
    if (format == GST_VIDEO_FORMAT_BGRA) {
        m_inputCaps = GstHandle<GstCaps>::retained(caps);
        return true;
    }
    if (!converts(format)) {
        return false;
    }
    gst_video_info_set_format(&m_output, GST_VIDEO_FORMAT_BGRA, GST_VIDEO_INFO_WIDTH(&m_input),
                              GST_VIDEO_INFO_HEIGHT(&m_input));
    GST_VIDEO_INFO_FPS_N(&m_output) = GST_VIDEO_INFO_FPS_N(&m_input);
    GST_VIDEO_INFO_FPS_D(&m_output) = GST_VIDEO_INFO_FPS_D(&m_input);
    GST_VIDEO_INFO_PAR_N(&m_output) = GST_VIDEO_INFO_PAR_N(&m_input);
    GST_VIDEO_INFO_PAR_D(&m_output) = GST_VIDEO_INFO_PAR_D(&m_input);
    m_outputCaps = GstHandle<GstCaps>::adopt(gst_video_info_to_caps(&m_output));

    m_matrix = MatrixFor(m_input.colorimetry);
    if (!m_matrix) {
        m_fallback.reset(gst_video_converter_new(&m_input, &m_output, nullptr));
        if (!m_fallback) {
            return false;
        }
        GstHandle<gchar> colorimetry = GstHandle<gchar>::adopt(gst_video_colorimetry_to_string(&m_input.colorimetry));
        LOG(INFO) << "GStreamer video in " << (colorimetry ? colorimetry.get() : "unknown colorimetry")
                  << " is converted by GStreamer's video converter";
    }
    const auto width = static_cast<std::size_t>(GST_VIDEO_INFO_WIDTH(&m_input));
    const auto chromaWidth = (width + 1) / 2;
    const auto chromaHeight = (static_cast<std::size_t>(GST_VIDEO_INFO_HEIGHT(&m_input)) + 1) / 2;
    m_scratch.clear();
    if (format == GST_VIDEO_FORMAT_YUY2) {
        m_scratch.resize((width + 2 * chromaWidth) * YuyvStripRows);
    } else if (format == GST_VIDEO_FORMAT_NV12) {
        m_scratch.resize(2 * chromaWidth * chromaHeight);
    }

    m_pool = GstHandle<GstBufferPool>::adopt(gst_video_buffer_pool_new());
    GstStructure* config = gst_buffer_pool_get_config(m_pool.get());
    // No upper bound: as many buffers as the consumers hold, each reused once it comes back.
    gst_buffer_pool_config_set_params(config, m_outputCaps.get(), static_cast<guint>(GST_VIDEO_INFO_SIZE(&m_output)), 0, 0);
    if (!gst_buffer_pool_set_config(m_pool.get(), config) || !gst_buffer_pool_set_active(m_pool.get(), TRUE)) {
        m_pool = {};
        return false;
    }
    m_inputCaps = GstHandle<GstCaps>::retained(caps);
    return true;
}

bool BgraConversion::convertFrame(const GstVideoFrame& input, GstVideoFrame& output)
{
    if (m_fallback) {
        gst_video_converter_frame(m_fallback.get(), &input, &output);
        return true;
    }
    const int width = Width(input);
    const int height = Height(input);
    auto* target = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&output, 0));
    const int targetStride = Stride(output, 0);
    const int chromaWidth = (width + 1) / 2;
    switch (GST_VIDEO_FRAME_FORMAT(&input)) {
    case GST_VIDEO_FORMAT_YUY2: {
        std::uint8_t* const y = m_scratch.data();
        std::uint8_t* const u = y + static_cast<std::ptrdiff_t>(width) * YuyvStripRows;
        std::uint8_t* const v = u + static_cast<std::ptrdiff_t>(chromaWidth) * YuyvStripRows;
        for (int row = 0; row < height; row += YuyvStripRows) {
            const int rows = std::min(YuyvStripRows, height - row);
            if (libyuv::YUY2ToI422(Plane(input, 0) + static_cast<std::ptrdiff_t>(row) * Stride(input, 0), Stride(input, 0),
                                   y, width, u, chromaWidth, v, chromaWidth, width, rows)
                    != 0
                || libyuv::I422ToARGBMatrixFilter(y, width, u, chromaWidth, v, chromaWidth,
                                                  target + static_cast<std::ptrdiff_t>(row) * targetStride, targetStride,
                                                  m_matrix, width, rows, libyuv::kFilterBilinear)
                    != 0) {
                return false;
            }
        }
        return true;
    }
    case GST_VIDEO_FORMAT_NV12: {
        const int chromaHeight = (height + 1) / 2;
        std::uint8_t* const u = m_scratch.data();
        std::uint8_t* const v = u + static_cast<std::ptrdiff_t>(chromaWidth) * chromaHeight;
        libyuv::SplitUVPlane(Plane(input, 1), Stride(input, 1), u, chromaWidth, v, chromaWidth, chromaWidth, chromaHeight);
        return libyuv::I420ToARGBMatrixFilter(Plane(input, 0), Stride(input, 0), u, chromaWidth, v, chromaWidth, target,
                                              targetStride, m_matrix, width, height, libyuv::kFilterBilinear)
            == 0;
    }
    case GST_VIDEO_FORMAT_I420:
        // videoconvert's fast path for I420 repeats each chroma sample; so does this.
        return libyuv::I420ToARGBMatrix(Plane(input, 0), Stride(input, 0), Plane(input, 1), Stride(input, 1),
                                        Plane(input, 2), Stride(input, 2), target, targetStride, m_matrix, width, height)
            == 0;
    default:
        return false;
    }
}

GstHandle<GstSample> BgraConversion::convert(GstSample* sample)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!buffer || !caps || !configure(caps)) {
        return {};
    }
    if (GST_VIDEO_INFO_FORMAT(&m_input) == GST_VIDEO_FORMAT_BGRA) {
        return GstHandle<GstSample>::retained(sample);
    }
    GstBuffer* acquired = nullptr;
    if (gst_buffer_pool_acquire_buffer(m_pool.get(), &acquired, nullptr) != GST_FLOW_OK) {
        return {};
    }
    auto converted = GstHandle<GstBuffer>::adopt(acquired);
    GstVideoFrame input;
    if (!gst_video_frame_map(&input, &m_input, buffer, GST_MAP_READ)) {
        LOG(ERROR) << "A GStreamer video buffer could not be mapped";
        return {};
    }
    GstVideoFrame output;
    if (!gst_video_frame_map(&output, &m_output, converted.get(), GST_MAP_WRITE)) {
        gst_video_frame_unmap(&input);
        return {};
    }
    const bool done = convertFrame(input, output);
    gst_video_frame_unmap(&output);
    gst_video_frame_unmap(&input);
    if (!done) {
        return {};
    }
    gst_buffer_copy_into(converted.get(), buffer, GST_BUFFER_COPY_TIMESTAMPS, 0, static_cast<gsize>(-1));
    return GstHandle<GstSample>::adopt(gst_sample_new(converted.get(), m_outputCaps.get(), gst_sample_get_segment(sample), nullptr));
}

} // namespace KorosPlatform
