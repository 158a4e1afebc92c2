#include "sources/gstreamer/BgraConversion.h"
#include "sources/gstreamer/GstHandle.h"
#include "sources/gstreamer/GstRuntime.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using KorosPlatform::BgraConversion;
using KorosPlatform::GstHandle;

// Largest difference per channel (B, G, R, A) between two tight BGRA frames.
using ChannelDifference = std::array<int, 4>;

struct Picture {
    std::vector<std::uint8_t> bgra;
    int width = 0;
    int height = 0;
};

// Luma ramps across the frame; chroma combines a gradient with 6-pixel blocks, so that both the
// matrix and the interpolation between chroma samples show in the result, and wrong ones differ.
int LumaAt(int x, int y, int width)
{
    return 16 + (x * 219 / std::max(width - 1, 1) + 3 * y) % 220;
}

int BlueDifferenceAt(int x, int y)
{
    return ((x / 6 + y / 6) % 2 == 0 ? 40 : 200) + (x + 2 * y) % 16;
}

int RedDifferenceAt(int x, int y)
{
    return ((x / 6) % 2 == 0 ? 220 : 50) - (3 * x + y) % 20;
}

// Frees the exact-size allocation a test frame lives in.
void FreeBytes(gpointer bytes)
{
    g_free(bytes);
}

// A frame of the format over one allocation that ends where its last row ends, with `padding` bytes
// after every row of every plane (a video meta says where the planes and rows are), so that reading
// or writing past a row or the frame shows under AddressSanitizer.
struct TestFrame {
    GstHandle<GstBuffer> buffer;
    GstHandle<GstCaps> caps;
};

TestFrame MakeFrame(GstVideoFormat format, int width, int height, int padding, const char* colorimetry)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, static_cast<guint>(width), static_cast<guint>(height));
    EXPECT_TRUE(gst_video_colorimetry_from_string(&info.colorimetry, colorimetry)) << colorimetry;
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    struct PlaneShape {
        int rowBytes;
        int rows;
    };
    std::vector<PlaneShape> planes;
    switch (format) {
    case GST_VIDEO_FORMAT_YUY2:
        planes = {{4 * chromaWidth, height}};
        break;
    case GST_VIDEO_FORMAT_NV12:
        planes = {{width, height}, {2 * chromaWidth, chromaHeight}};
        break;
    default:
        planes = {{width, height}, {chromaWidth, chromaHeight}, {chromaWidth, chromaHeight}};
        break;
    }
    gsize offsets[GST_VIDEO_MAX_PLANES] = {};
    gint strides[GST_VIDEO_MAX_PLANES] = {};
    gsize size = 0;
    for (std::size_t p = 0; p < planes.size(); ++p) {
        offsets[p] = size;
        strides[p] = planes[p].rowBytes + padding;
        size += static_cast<gsize>(strides[p]) * static_cast<gsize>(planes[p].rows - 1) + static_cast<gsize>(planes[p].rowBytes);
    }
    auto* bytes = static_cast<std::uint8_t*>(g_malloc(size));
    std::memset(bytes, 0x5a, size);
    const auto at = [&](std::size_t plane, int x, int y) -> std::uint8_t& {
        return bytes[offsets[plane] + static_cast<gsize>(y) * static_cast<gsize>(strides[plane]) + static_cast<gsize>(x)];
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto luma = static_cast<std::uint8_t>(LumaAt(x, y, width));
            if (format == GST_VIDEO_FORMAT_YUY2) {
                at(0, 2 * x, y) = luma;
            } else {
                at(0, x, y) = luma;
            }
        }
    }
    const int chromaRows = format == GST_VIDEO_FORMAT_YUY2 ? height : chromaHeight;
    const int chromaStep = format == GST_VIDEO_FORMAT_YUY2 ? 1 : 2;
    for (int y = 0; y < chromaRows; ++y) {
        for (int x = 0; x < chromaWidth; ++x) {
            const auto u = static_cast<std::uint8_t>(BlueDifferenceAt(2 * x, chromaStep * y));
            const auto v = static_cast<std::uint8_t>(RedDifferenceAt(2 * x, chromaStep * y));
            switch (format) {
            case GST_VIDEO_FORMAT_YUY2:
                at(0, 4 * x + 1, y) = u;
                at(0, 4 * x + 3, y) = v;
                break;
            case GST_VIDEO_FORMAT_NV12:
                at(1, 2 * x, y) = u;
                at(1, 2 * x + 1, y) = v;
                break;
            default:
                at(1, x, y) = u;
                at(2, x, y) = v;
                break;
            }
        }
    }
    if (format == GST_VIDEO_FORMAT_YUY2 && width % 2 != 0) {
        // The last pixel pair has one luma sample of the picture; its second is padding.
        for (int y = 0; y < height; ++y) {
            at(0, 2 * width, y) = 16;
        }
    }
    TestFrame frame;
    frame.buffer = GstHandle<GstBuffer>::adopt(
        gst_buffer_new_wrapped_full(GstMemoryFlags(0), bytes, size, 0, size, bytes, &FreeBytes));
    gst_buffer_add_video_meta_full(frame.buffer.get(), GST_VIDEO_FRAME_FLAG_NONE, format, static_cast<guint>(width),
                                   static_cast<guint>(height), static_cast<guint>(planes.size()), offsets, strides);
    GST_BUFFER_PTS(frame.buffer.get()) = 5 * GST_SECOND;
    GST_BUFFER_DURATION(frame.buffer.get()) = GST_SECOND / 30;
    GST_BUFFER_OFFSET(frame.buffer.get()) = 42;
    frame.caps = GstHandle<GstCaps>::adopt(gst_video_info_to_caps(&info));
    gst_caps_set_simple(frame.caps.get(), "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    return frame;
}

Picture TightBgra(GstSample* sample)
{
    Picture picture;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
        ADD_FAILURE() << "a sample without video caps";
        return picture;
    }
    EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&info), GST_VIDEO_FORMAT_BGRA);
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        ADD_FAILURE() << "the BGRA frame could not be mapped";
        return picture;
    }
    picture.width = GST_VIDEO_FRAME_WIDTH(&frame);
    picture.height = GST_VIDEO_FRAME_HEIGHT(&frame);
    const auto rowBytes = static_cast<std::size_t>(picture.width) * 4;
    picture.bgra.resize(rowBytes * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        std::memcpy(picture.bgra.data() + rowBytes * static_cast<std::size_t>(y),
                    static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0))
                        + static_cast<std::ptrdiff_t>(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                    rowBytes);
    }
    gst_video_frame_unmap(&frame);
    return picture;
}

// What GStreamer's videoconvert makes of the frame, with its default settings, as the capture
// pipeline runs it.
Picture ConvertedByVideoconvert(const TestFrame& frame)
{
    auto pipeline = GstHandle<GstElement>::adopt(gst_pipeline_new(nullptr));
    auto source = GstHandle<GstElement>::adopt(gst_element_factory_make("appsrc", nullptr));
    auto convert = GstHandle<GstElement>::adopt(gst_element_factory_make("videoconvert", nullptr));
    auto sink = GstHandle<GstElement>::adopt(gst_element_factory_make("appsink", nullptr));
    auto bgra = GstHandle<GstCaps>::adopt(gst_caps_from_string("video/x-raw, format=BGRA"));
    g_object_set(source.get(), "caps", frame.caps.get(), "format", GST_FORMAT_TIME, nullptr);
    g_object_set(sink.get(), "caps", bgra.get(), "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), source.get(), convert.get(), sink.get(), nullptr);
    Picture picture;
    if (!gst_element_link_many(source.get(), convert.get(), sink.get(), nullptr)) {
        ADD_FAILURE() << "videoconvert does not link";
        return picture;
    }
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    gst_app_src_push_buffer(GST_APP_SRC(source.get()), gst_buffer_ref(frame.buffer.get()));
    auto sample = GstHandle<GstSample>::adopt(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
    if (sample) {
        picture = TightBgra(sample.get());
    } else {
        ADD_FAILURE() << "videoconvert delivered nothing";
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return picture;
}

GstHandle<GstSample> SampleOf(const TestFrame& frame)
{
    return GstHandle<GstSample>::adopt(gst_sample_new(frame.buffer.get(), frame.caps.get(), nullptr, nullptr));
}

// Over the first `columns` columns of every row (all of them when negative).
ChannelDifference MaxDifference(const Picture& a, const Picture& b, int columns = -1)
{
    ChannelDifference largest{};
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.bgra.size() != b.bgra.size()) {
        ADD_FAILURE() << "the frames differ in size";
        return {255, 255, 255, 255};
    }
    const auto compared = static_cast<std::size_t>(columns < 0 ? a.width : columns) * 4;
    const auto rowBytes = static_cast<std::size_t>(a.width) * 4;
    for (std::size_t i = 0; i < a.bgra.size(); ++i) {
        if (i % rowBytes < compared) {
            largest[i % 4] = std::max(largest[i % 4], std::abs(a.bgra[i] - b.bgra[i]));
        }
    }
    return largest;
}

std::string Describe(const ChannelDifference& difference)
{
    return "B " + std::to_string(difference[0]) + ", G " + std::to_string(difference[1]) + ", R "
        + std::to_string(difference[2]) + ", A " + std::to_string(difference[3]);
}

class BgraConversionTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* element : {"appsrc", "appsink", "videoconvert"}) {
            if (!KorosPlatform::GstRuntime::hasElement(element)) {
                GTEST_SKIP() << "the GStreamer element " << element << " is not installed";
            }
        }
    }
};

struct PixelCase {
    const char* name;
    GstVideoFormat format;
    const char* colorimetry;
    int width;
    int height;
    int padding;
    // Largest difference per channel from videoconvert's output. libyuv keeps its coefficients in 8
    // bits: full range is within 3 levels; limited range loses some precision to the luma gain
    // (BT.601 6 levels), and the blue coefficient of BT.709 and BT.2020 (2.1) saturates at 2.0, so
    // saturated blues are up to 14 levels darker.
    int tolerance;
};

class BgraPixelTest : public BgraConversionTest, public testing::WithParamInterface<PixelCase> {};

// The colorimetry in the caps decides the matrix and the range, the chroma is interpolated between
// its samples: the result is videoconvert's within a few levels, and far from it when the
// colorimetry is misread.
TEST_P(BgraPixelTest, MatchesVideoconvertForTheCapsColorimetry)
{
    const PixelCase& c = GetParam();
    const TestFrame frame = MakeFrame(c.format, c.width, c.height, c.padding, c.colorimetry);
    const Picture expected = ConvertedByVideoconvert(frame);

    BgraConversion conversion;
    const GstHandle<GstSample> input = SampleOf(frame);
    const GstHandle<GstSample> converted = conversion.convert(input.get());
    ASSERT_TRUE(converted);
    // At an odd width the last pixel has a chroma sample of its own, which libyuv repeats where
    // videoconvert blends in its left neighbour: an edge convention, left out of the comparison.
    const ChannelDifference difference =
        MaxDifference(TightBgra(converted.get()), expected, c.width % 2 != 0 && c.width > 1 ? c.width - 1 : c.width);
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_LE(difference[channel], c.tolerance) << Describe(difference);
    }
    EXPECT_EQ(difference[3], 0) << "alpha: " << Describe(difference);
    RecordProperty("max_difference", Describe(difference));

    // Another matrix or range for the same bytes is far off: the comparison can tell.
    const std::string colorimetry = c.colorimetry;
    const char* other = colorimetry == "bt601" || colorimetry.rfind("1:4:", 0) == 0 ? "bt709" : "bt601";
    const ChannelDifference misread =
        MaxDifference(ConvertedByVideoconvert(MakeFrame(c.format, c.width, c.height, c.padding, other)), expected);
    EXPECT_GT(*std::max_element(misread.begin(), misread.begin() + 3), 2 * c.tolerance) << Describe(misread);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, BgraPixelTest,
    testing::Values(PixelCase{"Yuy2Bt601", GST_VIDEO_FORMAT_YUY2, "bt601", 96, 64, 0, 7},
                    PixelCase{"Yuy2Bt709", GST_VIDEO_FORMAT_YUY2, "bt709", 96, 64, 0, 15},
                    PixelCase{"Yuy2FullRange601", GST_VIDEO_FORMAT_YUY2, "1:4:0:0", 96, 64, 0, 3},
                    PixelCase{"Nv12Bt601", GST_VIDEO_FORMAT_NV12, "bt601", 96, 64, 0, 7},
                    PixelCase{"Nv12Bt709", GST_VIDEO_FORMAT_NV12, "bt709", 96, 64, 0, 15},
                    PixelCase{"Nv12FullRange709", GST_VIDEO_FORMAT_NV12, "1:3:5:1", 96, 64, 0, 3},
                    PixelCase{"Nv12Bt2020", GST_VIDEO_FORMAT_NV12, "bt2020", 96, 64, 0, 15},
                    PixelCase{"I420Bt601", GST_VIDEO_FORMAT_I420, "bt601", 96, 64, 0, 7},
                    // Large enough to convert in two halves, one on the helper thread.
                    PixelCase{"Yuy2Bt601InHalves", GST_VIDEO_FORMAT_YUY2, "bt601", 854, 482, 0, 7},
                    PixelCase{"Nv12Bt709InHalves", GST_VIDEO_FORMAT_NV12, "bt709", 854, 482, 0, 15},
                    PixelCase{"I420Bt601InHalves", GST_VIDEO_FORMAT_I420, "bt601", 854, 482, 0, 7},
                    PixelCase{"I420FullRange601", GST_VIDEO_FORMAT_I420, "1:4:0:0", 96, 64, 0, 3},
                    // GStreamer's own converter: the matrix libyuv has no constants for.
                    PixelCase{"Yuy2Smpte240mFallback", GST_VIDEO_FORMAT_YUY2, "smpte240m", 96, 64, 0, 0},
                    // Odd sizes with padded rows: the last chroma sample covers one pixel.
                    PixelCase{"Yuy2OddPadded", GST_VIDEO_FORMAT_YUY2, "bt601", 37, 21, 24, 7},
                    PixelCase{"Nv12OddPadded", GST_VIDEO_FORMAT_NV12, "bt601", 37, 21, 24, 7},
                    PixelCase{"I420OddPadded", GST_VIDEO_FORMAT_I420, "1:4:0:0", 37, 21, 13, 3},
                    PixelCase{"Nv12OneColumn", GST_VIDEO_FORMAT_NV12, "bt601", 1, 3, 7, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BgraConversionTest, KeepsTheTimesAndOffsetAndHandsBgraThrough)
{
    const TestFrame frame = MakeFrame(GST_VIDEO_FORMAT_NV12, 16, 8, 0, "bt601");
    BgraConversion conversion;
    const GstHandle<GstSample> input = SampleOf(frame);
    const GstHandle<GstSample> converted = conversion.convert(input.get());
    ASSERT_TRUE(converted);
    GstBuffer* buffer = gst_sample_get_buffer(converted.get());
    EXPECT_EQ(GST_BUFFER_PTS(buffer), 5 * GST_SECOND);
    EXPECT_EQ(GST_BUFFER_DURATION(buffer), GST_SECOND / 30);
    EXPECT_EQ(GST_BUFFER_OFFSET(buffer), 42u);
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(converted.get())));
    EXPECT_EQ(GST_VIDEO_INFO_FPS_N(&info), 30);
    EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info), 16);

    // BGRA needs no conversion: the same sample comes back.
    const GstHandle<GstSample> again = conversion.convert(converted.get());
    EXPECT_EQ(again.get(), converted.get());
}

// A frame still held keeps its pixels while later frames are converted; a released one's memory is
// used again.
TEST_F(BgraConversionTest, HeldFramesKeepTheirPixelsAndReleasedOnesAreRecycled)
{
    BgraConversion conversion;
    const TestFrame first = MakeFrame(GST_VIDEO_FORMAT_YUY2, 32, 16, 0, "bt601");
    const GstHandle<GstSample> firstInput = SampleOf(first);
    GstHandle<GstSample> held = conversion.convert(firstInput.get());
    ASSERT_TRUE(held);
    const Picture before = TightBgra(held.get());

    TestFrame second = MakeFrame(GST_VIDEO_FORMAT_YUY2, 32, 16, 0, "bt601");
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(second.buffer.get(), &map, GST_MAP_WRITE));
    std::memset(map.data, 128, map.size);
    gst_buffer_unmap(second.buffer.get(), &map);
    const GstHandle<GstSample> secondInput = SampleOf(second);
    GstHandle<GstSample> next = conversion.convert(secondInput.get());
    ASSERT_TRUE(next);
    EXPECT_EQ(MaxDifference(TightBgra(held.get()), before), (ChannelDifference{0, 0, 0, 0}));
    EXPECT_NE(TightBgra(next.get()).bgra, before.bgra);

    GstMemory* const heldMemory = gst_buffer_peek_memory(gst_sample_get_buffer(held.get()), 0);
    held = {};
    next = {};
    const GstHandle<GstSample> recycled = conversion.convert(firstInput.get());
    ASSERT_TRUE(recycled);
    GstMemory* const memory = gst_buffer_peek_memory(gst_sample_get_buffer(recycled.get()), 0);
    const GstHandle<GstSample> recycledToo = conversion.convert(secondInput.get());
    ASSERT_TRUE(recycledToo);
    GstMemory* const otherMemory = gst_buffer_peek_memory(gst_sample_get_buffer(recycledToo.get()), 0);
    EXPECT_TRUE(memory == heldMemory || otherMemory == heldMemory);
}

// The capture pipeline relies on videoconvert passing the formats converted here through untouched.
TEST_F(BgraConversionTest, VideoconvertPassesTheConvertedFormatsThrough)
{
    if (!KorosPlatform::GstRuntime::hasElement("videotestsrc")) {
        GTEST_SKIP() << "videotestsrc is not installed";
    }
    for (const char* format : {"YUY2", "NV12", "I420"}) {
        const std::string description = std::string("videotestsrc num-buffers=1 ! video/x-raw, format=") + format
            + ", width=64, height=48 ! videoconvert ! appsink name=sink";
        GError* error = nullptr;
        auto pipeline = GstHandle<GstElement>::adopt(gst_parse_launch(description.c_str(), &error));
        ASSERT_TRUE(pipeline) << (error ? error->message : description);
        auto sink = GstHandle<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
        g_object_set(sink.get(), "caps", BgraConversion::acceptedCaps().get(), "sync", FALSE, nullptr);
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        auto sample = GstHandle<GstSample>::adopt(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
        ASSERT_TRUE(sample) << format;
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())));
        EXPECT_STREQ(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)), format);
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }
}

} // namespace
