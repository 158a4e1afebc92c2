/*
 * Converts one video sample at a time to BGRA. convert() first has configure() bring the per-caps
 * state (video infos, matrix or fallback converter, scratch memory, buffer pool) in line with the
 * sample, then maps the input and a pooled output buffer and runs convertFrame(). That splits NV12
 * chroma for the whole frame and hands the rows to convertRows(), in one piece or as two halves.
 * The halves share the input, the matrix and the split chroma for reading only; each writes its
 * own strip and its own output rows, so they need no lock.
 */
#include "BgraConversion.h"

#include <glog/logging.h>
#include <libyuv.h>

#include <sched.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace KorosPlatform {

namespace {

// YUY2 and NV12 become 4:2:2 planes this many rows at a time, so that the planes stay in the cache
// between the split and the conversion.
constexpr int StripRows = 16;
// Below this many pixels handing half a frame to the helper costs more than it saves.
constexpr int HalvedPixels = 640 * 360;
// NV12's chroma rows sit between two luma rows: a luma row takes 3/4 of its own chroma row and 1/4 of
// the next one up (even rows) or down (odd rows), as videoconvert interpolates them (out of 256).
constexpr int NeighbourChromaWeight = 64;

// libyuv's constants for the caps' matrix and range; null for a matrix it has none for.
const libyuv::YuvConstants* MatrixFor(const GstVideoColorimetry& colorimetry)
{
    // A range the caps leave unknown counts as limited, since only 0_255 selects the full-range
    // constants.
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

// The processors this process may run on (fewer than the machine's when it is pinned).
int UsableProcessors()
{
    // The call fails when the kernel's processor mask is larger than cpu_set_t;
    // hardware_concurrency() then answers, and if that is 0 no helper is started.
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : static_cast<int>(std::thread::hardware_concurrency());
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

// BGRA is absent because it passes through unconverted. A format added here also needs a place in
// acceptedCaps() and a branch in convertRows(), which treats whatever is neither I420 nor YUY2 as
// NV12.
bool BgraConversion::converts(GstVideoFormat format)
{
    return format == GST_VIDEO_FORMAT_YUY2 || format == GST_VIDEO_FORMAT_NV12 || format == GST_VIDEO_FORMAT_I420;
}

GstHandle<GstCaps> BgraConversion::acceptedCaps()
{
    return GstHandle<GstCaps>::adopt(gst_caps_from_string("video/x-raw, format=(string){ BGRA, YUY2, NV12, I420 }"));
}

// Prepares everything that depends on the caps and keeps it until they change. False means that
// frames with these caps cannot be converted.
bool BgraConversion::configure(GstCaps* caps)
{
    if (m_inputCaps && gst_caps_is_equal(m_inputCaps.get(), caps)) {
        return true;
    }
    // Forgotten first and recorded again only on success, so that after a failure the next frame
    // repeats the whole setup instead of running on half of it.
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
    // No pool, matrix or scratch is set up for BGRA: convert() returns such a sample before it
    // would use them.
    if (format == GST_VIDEO_FORMAT_BGRA) {
        m_inputCaps = GstHandle<GstCaps>::retained(caps);
        return true;
    }
    if (!converts(format)) {
        return false;
    }
    // This call resets the whole info, so the frame rate and pixel aspect ratio have to be copied
    // after it. The fallback converter also insists on equal frame rates on both sides.
    gst_video_info_set_format(&m_output, GST_VIDEO_FORMAT_BGRA, GST_VIDEO_INFO_WIDTH(&m_input),
                              GST_VIDEO_INFO_HEIGHT(&m_input));
    GST_VIDEO_INFO_FPS_N(&m_output) = GST_VIDEO_INFO_FPS_N(&m_input);
    GST_VIDEO_INFO_FPS_D(&m_output) = GST_VIDEO_INFO_FPS_D(&m_input);
    GST_VIDEO_INFO_PAR_N(&m_output) = GST_VIDEO_INFO_PAR_N(&m_input);
    GST_VIDEO_INFO_PAR_D(&m_output) = GST_VIDEO_INFO_PAR_D(&m_input);
    m_outputCaps = GstHandle<GstCaps>::adopt(gst_video_info_to_caps(&m_output));

    // From here on either m_matrix or m_fallback is set, never both; convertFrame() relies on that
    // when it picks its path.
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
    // All U rows, then all V rows, with odd sizes rounded up. 1280x720 takes 2 * 640 * 360 =
    // 460800 bytes.
    m_chroma.assign(format == GST_VIDEO_FORMAT_NV12 ? 2 * chromaWidth * chromaHeight : 0, 0);
    for (std::vector<std::uint8_t>& strip : m_strips) {
        // Room for 16 luma rows and 16 rows each of U and V at full vertical resolution: (1280 + 2
        // * 640) * 16 = 40960 bytes at a width of 1280. I420 is converted straight from the frame
        // and needs none.
        strip.assign(format == GST_VIDEO_FORMAT_I420 ? 0 : (width + 2 * chromaWidth) * StripRows, 0);
    }
    // 640x360 just reaches the limit, 320x240 stays on one thread. The processors are only counted
    // for a frame that is large enough.
    if (!m_helper && GST_VIDEO_INFO_WIDTH(&m_input) * GST_VIDEO_INFO_HEIGHT(&m_input) >= HalvedPixels
        && UsableProcessors() >= 2) {
        m_helper = std::make_unique<ConversionHelper>();
    }

    m_pool = GstHandle<GstBufferPool>::adopt(gst_video_buffer_pool_new());
    GstStructure* config = gst_buffer_pool_get_config(m_pool.get());
    // No upper bound: as many buffers as the consumers hold, each reused once it comes back.
    gst_buffer_pool_config_set_params(config, m_outputCaps.get(), static_cast<guint>(GST_VIDEO_INFO_SIZE(&m_output)), 0, 0);
    // The pool takes ownership of config, so it is not freed here, and it accepts a configuration
    // only while inactive, hence this order.
    if (!gst_buffer_pool_set_config(m_pool.get(), config) || !gst_buffer_pool_set_active(m_pool.get(), TRUE)) {
        m_pool = {};
        return false;
    }
    m_inputCaps = GstHandle<GstCaps>::retained(caps);
    return true;
}

// Does the work that needs the whole frame, then converts the rows in one or two parts.
// configure() must have succeeded for this input's caps.
bool BgraConversion::convertFrame(const GstVideoFrame& input, GstVideoFrame& output)
{
    if (m_fallback) {
        // GStreamer's converter reports no result, so this path counts as done.
        gst_video_converter_frame(m_fallback.get(), &input, &output);
        return true;
    }
    const int height = Height(input);
    if (GST_VIDEO_FRAME_FORMAT(&input) == GST_VIDEO_FORMAT_NV12) {
        const int chromaWidth = (Width(input) + 1) / 2;
        const int chromaHeight = (height + 1) / 2;
        std::uint8_t* const u = m_chroma.data();
        // Split before the halves start: the rows next to the middle take part of their chroma
        // from the other half's side.
        libyuv::SplitUVPlane(Plane(input, 1), Stride(input, 1), u, chromaWidth,
                             u + static_cast<std::ptrdiff_t>(chromaWidth) * chromaHeight, chromaWidth, chromaWidth,
                             chromaHeight);
    }
    // Below 32 rows a half could not fill even one strip.
    if (!m_helper || height < 2 * StripRows) {
        return convertRows(input, output, 0, 0, height);
    }
    // Split on an even row, so that each half starts on a chroma row of its own.
    const int middle = height / 2 / 2 * 2;
    // One flag per half, so the two threads never write the same one. They are read right after
    // runInHalves(), and the lambda refers to locals, so both halves have to be finished when it
    // returns. A height of 1082 gives 540 as the middle: rows 0 to 539 and 540 to 1081.
    bool converted[2] = {false, false};
    m_helper->runInHalves([&](int half) {
        converted[half] = convertRows(input, output, half, half == 0 ? 0 : middle, half == 0 ? middle : height);
    });
    return converted[0] && converted[1];
}

// Converts the rows from first up to, but not including, last. YUY2 and NV12 go through 4:2:2
// strips, because the filtering conversion used here takes planar 4:2:2.
bool BgraConversion::convertRows(const GstVideoFrame& input, GstVideoFrame& output, int half, int first, int last)
{
    const int width = Width(input);
    const int chromaWidth = (width + 1) / 2;
    auto* const target = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&output, 0));
    const int targetStride = Stride(output, 0);
    const GstVideoFormat format = GST_VIDEO_FRAME_FORMAT(&input);
    // Two luma rows share a chroma row, so the chroma pointers advance by first / 2: a half
    // starting at row 540 starts at chroma row 270. An odd first would pair rows with the wrong
    // chroma.
    if (format == GST_VIDEO_FORMAT_I420) {
        // videoconvert's fast path for I420 repeats each chroma sample; so does this.
        return libyuv::I420ToARGBMatrix(
                   Plane(input, 0) + static_cast<std::ptrdiff_t>(first) * Stride(input, 0), Stride(input, 0),
                   Plane(input, 1) + static_cast<std::ptrdiff_t>(first / 2) * Stride(input, 1), Stride(input, 1),
                   Plane(input, 2) + static_cast<std::ptrdiff_t>(first / 2) * Stride(input, 2), Stride(input, 2),
                   target + static_cast<std::ptrdiff_t>(first) * targetStride, targetStride, m_matrix, width, last - first)
            == 0;
    }
    // The strip is cut into Y, U and V in the proportions configure() sized it for; both places
    // have to change together.
    std::uint8_t* const y = m_strips[half].data();
    std::uint8_t* const u = y + static_cast<std::ptrdiff_t>(width) * StripRows;
    std::uint8_t* const v = u + static_cast<std::ptrdiff_t>(chromaWidth) * StripRows;
    const int chromaHeight = (Height(input) + 1) / 2;
    const std::uint8_t* const planarU = m_chroma.data();
    const std::uint8_t* const planarV = planarU + static_cast<std::ptrdiff_t>(chromaWidth) * chromaHeight;
    for (int row = first; row < last; row += StripRows) {
        // The last strip may be short: 540 rows are 33 strips of 16 and one of 12.
        const int rows = std::min(StripRows, last - row);
        const std::uint8_t* luma = nullptr;
        int lumaStride = 0;
        if (format == GST_VIDEO_FORMAT_YUY2) {
            // YUY2 already has chroma for every row, so it is only unpacked, with no mixing
            // between rows.
            if (libyuv::YUY2ToI422(Plane(input, 0) + static_cast<std::ptrdiff_t>(row) * Stride(input, 0), Stride(input, 0),
                                   y, width, u, chromaWidth, v, chromaWidth, width, rows)
                != 0) {
                return false;
            }
            luma = y;
            lumaStride = width;
        } else {
            // Row 4 mixes chroma row 2 with row 1, row 5 mixes row 2 with row 3. At the top and
            // bottom edge the neighbour is clamped to the row itself, which leaves its chroma
            // unchanged.
            for (int r = 0; r < rows; ++r) {
                const int own = (row + r) / 2;
                const int neighbour = (row + r) % 2 == 0 ? std::max(own - 1, 0) : std::min(own + 1, chromaHeight - 1);
                for (const auto& [planar, strip] : {std::pair{planarU, u}, std::pair{planarV, v}}) {
                    libyuv::InterpolatePlane(planar + static_cast<std::ptrdiff_t>(own) * chromaWidth, chromaWidth,
                                             planar + static_cast<std::ptrdiff_t>(neighbour) * chromaWidth, chromaWidth,
                                             strip + static_cast<std::ptrdiff_t>(r) * chromaWidth, chromaWidth, chromaWidth,
                                             1, NeighbourChromaWeight);
                }
            }
            // NV12 luma is read in place, so the Y part of the strip stays unused.
            luma = Plane(input, 0) + static_cast<std::ptrdiff_t>(row) * Stride(input, 0);
            lumaStride = Stride(input, 0);
        }
        // libyuv names ARGB by the little-endian word; in memory the bytes are B, G, R, A, which
        // is GStreamer's BGRA. The bilinear filter interpolates the chroma across each row.
        if (libyuv::I422ToARGBMatrixFilter(luma, lumaStride, u, chromaWidth, v, chromaWidth,
                                           target + static_cast<std::ptrdiff_t>(row) * targetStride, targetStride,
                                           m_matrix, width, rows, libyuv::kFilterBilinear)
            != 0) {
            return false;
        }
    }
    return true;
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
    // The pool has no upper bound, so this does not wait for a consumer to release a buffer.
    if (gst_buffer_pool_acquire_buffer(m_pool.get(), &acquired, nullptr) != GST_FLOW_OK) {
        return {};
    }
    // Owned at once, so that each early return below gives the buffer back.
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
    // The timestamps flag also covers the buffer offsets, from which AppSinkReader counts missing
    // frames; without them it would turn to the QoS counts.
    gst_buffer_copy_into(converted.get(), buffer, GST_BUFFER_COPY_TIMESTAMPS, 0, static_cast<gsize>(-1));
    // The sample takes references of its own to the buffer and caps. The segment goes along
    // because buffer times are relative to it.
    return GstHandle<GstSample>::adopt(gst_sample_new(converted.get(), m_outputCaps.get(), gst_sample_get_segment(sample), nullptr));
}

} // namespace KorosPlatform
