/*
 * Drives an AppSinkReader with hand-made GStreamer buffers and checks the sample buffers it
 * delivers: whose memory they use, how they are stamped and where drops are reported. The fixture
 * builds appsrc ! appsink and sets it playing; a test pushes its buffers, then starts the reader,
 * whose callback appends to m_delivered under m_mutex. Tests wait until enough deliveries have
 * come and then check them in order. A second fixture runs a frame that is too short through the
 * same path, with and without conversion to BGRA.
 */
#include "CaptureRecorders.h"

#include "sources/gstreamer/AppSinkReader.h"
#include "sources/gstreamer/BgraConversion.h"
#include "sources/gstreamer/GstRuntime.h"

#include "Platform/CoreVideo/CVPixelBuffer.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

using KorosGstTest::WaitFor;
using KorosPlatform::AppSinkReader;
using KorosPlatform::GstHandle;

// Whole nanoseconds, rounded down: 33,333,333.
constexpr GstClockTime FrameNanoseconds = GST_SECOND / 30;

struct Delivered {
    NSRef<opaqueCMSampleBuffer> buffer;
    bool dropped;
};

// appsrc ! appsink, with a reader on the sink: the test pushes exactly the buffers it wants, before
// the reader starts (the thread's start orders the test's writes before the reader's reads, which
// the GStreamer queues in between do in a way ThreadSanitizer cannot see).
class AppSinkReaderTest : public testing::Test {
protected:
    void SetUp() override { build("video/x-raw, format=BGRA, width=3, height=2, framerate=30/1", nullptr); }

    // A skip or failed assertion here returns from build only; it works because SetUp has nothing
    // left to do after the call. The handles may then be null, which TearDown allows for.
    void build(const char* capsText, std::unique_ptr<KorosPlatform::BgraConversion> conversion)
    {
        if (!KorosPlatform::GstRuntime::hasElement("appsrc") || !KorosPlatform::GstRuntime::hasElement("appsink")) {
            GTEST_SKIP() << "GStreamer's app plugin (appsrc, appsink) is not installed";
        }
        m_pipeline = GstHandle<GstElement>::adopt(gst_pipeline_new(nullptr));
        m_source = GstHandle<GstElement>::adopt(gst_element_factory_make("appsrc", nullptr));
        m_sink = GstHandle<GstElement>::adopt(gst_element_factory_make("appsink", nullptr));
        auto caps = GstHandle<GstCaps>::adopt(gst_caps_from_string(capsText));
        ASSERT_TRUE(gst_video_info_from_caps(&m_info, caps.get()));
        g_object_set(m_source.get(), "caps", caps.get(), "format", GST_FORMAT_TIME, nullptr);
        // Without sync, appsink hands buffers over at once instead of at their presentation times.
        // The limit of 16 leaves room for all that a test pushes before its reader starts.
        g_object_set(m_sink.get(), "sync", FALSE, "max-buffers", 16u, nullptr);
        gst_bin_add_many(GST_BIN(m_pipeline.get()), m_source.get(), m_sink.get(), nullptr);
        ASSERT_TRUE(gst_element_link(m_source.get(), m_sink.get()));
        m_reader = std::make_unique<AppSinkReader>(m_sink, kCMMediaType_Video, nullptr,
                                                   [this](CMSampleBufferRef buffer, bool dropped) {
                                                       std::lock_guard lock(m_mutex);
                                                       m_delivered.push_back({NSRef<opaqueCMSampleBuffer>::retained(buffer), dropped});
                                                   },
                                                   std::move(conversion));
        gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
    }

    void TearDown() override
    {
        if (m_pipeline) {
            gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        }
        if (m_reader) {
            // The callback uses m_mutex and m_delivered, which are destroyed before m_reader, so
            // the reader has to be stopped while they still exist.
            m_reader->stop();
        }
    }

    // A 3x2 frame with rows of stride bytes, over memory of our own whose release is counted.
    void push(std::uint64_t offset, std::uint64_t frameIndex, std::size_t stride = 12)
    {
        push(offset, frameIndex, stride, frameIndex * FrameNanoseconds);
    }

    // Takes the presentation time apart from the frame index, so that GST_CLOCK_TIME_NONE can make
    // a buffer without one.
    void push(std::uint64_t offset, std::uint64_t frameIndex, std::size_t stride, GstClockTime presentation)
    {
        const std::size_t size = stride * 2;
        auto* bytes = static_cast<std::uint8_t*>(g_malloc0(size));
        bytes[0] = static_cast<std::uint8_t>(frameIndex);
        m_memory.push_back(bytes);
        // The buffer does not free bytes itself: ReleaseMemory gets the new Memory, counts the
        // release and frees both.
        GstBuffer* buffer = gst_buffer_new_wrapped_full(GstMemoryFlags(0), bytes, size, 0, size,
                                                        new Memory{this, bytes}, &ReleaseMemory);
        gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
        gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(stride)};
        // The caps imply rows of 12 bytes; this meta is what tells the reader of a longer stride.
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_BGRA, 3, 2, 1, offsets, strides);
        GST_BUFFER_PTS(buffer) = presentation;
        GST_BUFFER_DURATION(buffer) = FrameNanoseconds;
        GST_BUFFER_OFFSET(buffer) = offset;
        // appsrc takes over the buffer reference, so there is no unref here.
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(m_source.get()), buffer), GST_FLOW_OK);
    }

    // A frame of the caps' format in its default layout, filled with one value; `missing` bytes short.
    void pushPlain(std::uint64_t frameIndex, std::size_t missing = 0)
    {
        // The 3x2 BGRA frame is 24 bytes and the 4x2 YUY2 frame 16, so missing = 1 leaves 23 or
        // 15.
        const std::size_t size = GST_VIDEO_INFO_SIZE(&m_info) - missing;
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
        gst_buffer_memset(buffer, 0, 0x80, size);
        GST_BUFFER_PTS(buffer) = frameIndex * FrameNanoseconds;
        GST_BUFFER_DURATION(buffer) = FrameNanoseconds;
        GST_BUFFER_OFFSET(buffer) = frameIndex;
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(m_source.get()), buffer), GST_FLOW_OK);
    }

    struct Memory {
        AppSinkReaderTest* test;
        std::uint8_t* bytes;
    };

    // Runs where GStreamer lets the last buffer over the memory go.
    static void ReleaseMemory(gpointer data)
    {
        auto* memory = static_cast<Memory*>(data);
        // The fixture is reached through a plain pointer, so it must outlive every buffer made by
        // push().
        memory->test->m_released.fetch_add(1);
        g_free(memory->bytes);
        delete memory;
    }

    // Returns a copy, which holds its own reference to each sample buffer; while it lives, the
    // memory under those buffers cannot be released.
    std::vector<Delivered> delivered()
    {
        std::lock_guard lock(m_mutex);
        return m_delivered;
    }

    bool waitForDeliveries(std::size_t count)
    {
        // More deliveries than asked for also end the wait, so a test that needs the exact number
        // checks it itself.
        return WaitFor([&] { return delivered().size() >= count; });
    }

    static std::int64_t Nanoseconds(CMTime time)
    {
        EXPECT_EQ(time.timescale, 1000000000);
        return time.value;
    }

    GstVideoInfo m_info{};
    GstHandle<GstElement> m_pipeline;
    GstHandle<GstElement> m_source;
    GstHandle<GstElement> m_sink;
    std::unique_ptr<AppSinkReader> m_reader;
    // Addresses for comparison only; ReleaseMemory frees what they point to.
    std::vector<std::uint8_t*> m_memory;
    // Declared before m_delivered, so it still exists when destroying the deliveries runs
    // ReleaseMemory.
    std::atomic<int> m_released{0};
    std::mutex m_mutex;
    std::vector<Delivered> m_delivered;
};

TEST_F(AppSinkReaderTest, WrapsFramesWithoutCopyingAndKeepsThemUntilReleased)
{
    // A stride of 16 instead of 12 also shows that the row length comes from the buffer's meta.
    push(0, 0, 16);
    m_reader->start();
    ASSERT_TRUE(waitForDeliveries(1));
    {
        // This reference must be gone before the releases are counted below, hence the inner
        // block.
        const auto first = delivered().front();
        EXPECT_FALSE(first.dropped);
        CVPixelBufferRef pixels = CMSampleBufferGetImageBuffer(first.buffer);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(CVPixelBufferGetWidth(pixels), 3u);
        EXPECT_EQ(CVPixelBufferGetHeight(pixels), 2u);
        EXPECT_EQ(CVPixelBufferGetBytesPerRow(pixels), 16u);
        EXPECT_EQ(CVPixelBufferGetPixelFormatType(pixels), kCVPixelFormatType_32BGRA);
        ASSERT_EQ(CVPixelBufferLockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
        EXPECT_EQ(CVPixelBufferGetBaseAddress(pixels), m_memory.front()) << "the pixels were copied";
        CVPixelBufferUnlockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
        const CMTime duration = CMSampleBufferGetDuration(first.buffer);
        // The exact 1/30 s of the caps' frame rate, not the 33,333,333 ns set on the buffer.
        EXPECT_EQ(duration.value, 1);
        EXPECT_EQ(duration.timescale, 30);
    }
    // With the pipeline gone, only the delivered sample buffer holds the memory.
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    m_reader->stop();
    m_reader.reset();
    m_sink.reset();
    m_source.reset();
    m_pipeline.reset();
    EXPECT_EQ(m_released.load(), 0);
    {
        std::lock_guard lock(m_mutex);
        // Drops the last references, which runs ReleaseMemory on this thread before the count is
        // read.
        m_delivered.clear();
    }
    EXPECT_EQ(m_released.load(), 1);
}

// pipewiresrc stamps its first buffer only.
TEST_F(AppSinkReaderTest, BuffersWithoutATimeAreStampedOnThePipelineClockAtArrival)
{
    // A live source, as devices are: PLAYING without preroll, so the clock is there before the first buffer.
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    g_object_set(m_source.get(), "is-live", TRUE, nullptr);
    gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
    GstHandle<GstClock> clock;
    ASSERT_TRUE(WaitFor([&] {
        // gst_element_get_clock returns null until the pipeline has given its elements a clock,
        // and otherwise a reference the caller owns.
        clock = GstHandle<GstClock>::adopt(gst_element_get_clock(m_sink.get()));
        return static_cast<bool>(clock);
    }));
    const GstClockTime before = gst_clock_get_time(clock.get());
    push(0, 0);
    push(1, 1, 12, GST_CLOCK_TIME_NONE);
    push(2, 2, 12, GST_CLOCK_TIME_NONE);
    m_reader->start();
    ASSERT_TRUE(waitForDeliveries(3));
    const GstClockTime after = gst_clock_get_time(clock.get());
    const auto buffers = delivered();
    ASSERT_EQ(buffers.size(), 3u);
    std::int64_t previous = 0;
    for (const Delivered& buffer : buffers) {
        EXPECT_FALSE(buffer.dropped);
        const CMTime stamp = CMSampleBufferGetPresentationTimeStamp(buffer.buffer);
        ASSERT_TRUE(CMTIME_IS_VALID(stamp));
        const std::int64_t nanoseconds = Nanoseconds(stamp);
        EXPECT_GE(nanoseconds, previous);
        previous = nanoseconds;
    }
    const std::int64_t base = static_cast<std::int64_t>(gst_element_get_base_time(m_pipeline.get()));
    // Time 0 in the stream becomes the pipeline's base time, on the same clock as before and
    // after.
    EXPECT_EQ(Nanoseconds(CMSampleBufferGetPresentationTimeStamp(buffers[0].buffer)), base);
    // By now previous holds the last buffer's stamp, which must lie between the two clock
    // readings.
    EXPECT_GE(previous, static_cast<std::int64_t>(before));
    EXPECT_LE(previous, static_cast<std::int64_t>(after));
}

TEST_F(AppSinkReaderTest, GapsInOffsetsBecomeDropsStampedWhereTheMissingFramesBelong)
{
    push(10, 0);
    push(11, 1);
    // Offsets 12 and 13 are missing, so two drops are due between the second and third frame.
    // Starting at 10 counts as no gap.
    push(14, 4);
    m_reader->start();
    ASSERT_TRUE(waitForDeliveries(5));
    const auto buffers = delivered();
    ASSERT_EQ(buffers.size(), 5u);
    const std::vector<bool> dropped{false, false, true, true, false};
    for (std::size_t index = 0; index < buffers.size(); ++index) {
        EXPECT_EQ(buffers[index].dropped, dropped[index]) << index;
        EXPECT_NE(CMSampleBufferGetImageBuffer(buffers[index].buffer), nullptr) << "a drop report needs an image";
    }
    const std::int64_t base = Nanoseconds(CMSampleBufferGetPresentationTimeStamp(buffers[0].buffer));
    const std::int64_t frame = 1000000000 / 30;
    EXPECT_EQ(Nanoseconds(CMSampleBufferGetPresentationTimeStamp(buffers[1].buffer)) - base,
              static_cast<std::int64_t>(FrameNanoseconds));
    // 1/30 s in whole nanoseconds, counted back from frame 4.
    const std::int64_t fourth = Nanoseconds(CMSampleBufferGetPresentationTimeStamp(buffers[4].buffer));
    EXPECT_EQ(fourth - base, static_cast<std::int64_t>(4 * FrameNanoseconds));
    // The drops count back from frame 4 at 133,333,332 ns: 66,666,666 for the first and 99,999,999
    // for the second, relative to base.
    EXPECT_EQ(Nanoseconds(CMSampleBufferGetPresentationTimeStamp(buffers[2].buffer)), fourth - 2 * frame);
    EXPECT_EQ(Nanoseconds(CMSampleBufferGetPresentationTimeStamp(buffers[3].buffer)), fourth - frame);
}

TEST_F(AppSinkReaderTest, WithoutOffsetsQosCountsAreReportedBeforeTheNextFrame)
{
    // Added before the reader starts, so all three drops come ahead of the first frame.
    m_reader->addQosDrops(3);
    push(GST_BUFFER_OFFSET_NONE, 0);
    // The hole in the times between frames 0 and 4 adds no drops of its own: three from QoS and
    // two frames make the five expected.
    push(GST_BUFFER_OFFSET_NONE, 4);
    m_reader->start();
    ASSERT_TRUE(waitForDeliveries(5));
    const auto buffers = delivered();
    const std::vector<bool> dropped{true, true, true, false, false};
    ASSERT_EQ(buffers.size(), dropped.size());
    for (std::size_t index = 0; index < buffers.size(); ++index) {
        EXPECT_EQ(buffers[index].dropped, dropped[index]) << index;
    }
}

TEST_F(AppSinkReaderTest, QosIsNotBelievedWhereOffsetsCountFrames)
{
    m_reader->addQosDrops(2);
    push(0, 0);
    push(1, 1);
    // Offset 2 is missing, which gives one drop. Were the QoS count of 2 added, six deliveries
    // would come instead of four.
    push(3, 3);
    m_reader->start();
    ASSERT_TRUE(waitForDeliveries(4));
    const auto buffers = delivered();
    const std::vector<bool> dropped{false, false, true, false};
    ASSERT_EQ(buffers.size(), dropped.size());
    for (std::size_t index = 0; index < buffers.size(); ++index) {
        EXPECT_EQ(buffers[index].dropped, dropped[index]) << index;
    }
}

// A frame that comes but cannot be read (here: shorter than its caps say) reaches the consumer in its
// place, stamped and not as a drop, with pixels that refuse to lock: a frame it could not decode,
// rather than one that silently never came. Directly and through the BGRA conversion.
struct UnreadableCase {
    // Ends up in the test's name, where GoogleTest accepts only letters, digits and underscores.
    const char* label;
    const char* caps;
    bool converted;
};

class AppSinkReaderUnreadableTest : public AppSinkReaderTest, public testing::WithParamInterface<UnreadableCase> {
protected:
    void SetUp() override
    {
        // AppSinkReaderTest::SetUp is not called, as it would build the plain BGRA pipeline first.
        // Without a conversion, the reader gets null.
        build(GetParam().caps, GetParam().converted ? std::make_unique<KorosPlatform::BgraConversion>() : nullptr);
    }
};

TEST_P(AppSinkReaderUnreadableTest, AFrameThatCannotBeReadComesInItsPlaceAsPixelsThatRefuseToLock)
{
    pushPlain(0);
    // One byte short of what the caps need; its time and offset are in sequence, so no drop is
    // due.
    pushPlain(1, 1);
    pushPlain(2);
    m_reader->start();
    ASSERT_TRUE(waitForDeliveries(3));
    const auto buffers = delivered();
    ASSERT_EQ(buffers.size(), 3u);
    for (std::size_t index = 0; index < buffers.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(buffers[index].dropped);
        EXPECT_EQ(Nanoseconds(CMSampleBufferGetPresentationTimeStamp(buffers[index].buffer)) -
                      Nanoseconds(CMSampleBufferGetPresentationTimeStamp(buffers[0].buffer)),
                  static_cast<std::int64_t>(index * FrameNanoseconds));
        CVPixelBufferRef pixels = CMSampleBufferGetImageBuffer(buffers[index].buffer);
        ASSERT_NE(pixels, nullptr);
        // BGRA in both cases, also for the frame that could not be converted from YUY2.
        EXPECT_EQ(CVPixelBufferGetPixelFormatType(pixels), kCVPixelFormatType_32BGRA);
        EXPECT_EQ(CVPixelBufferGetWidth(pixels), static_cast<std::size_t>(GST_VIDEO_INFO_WIDTH(&m_info)));
        EXPECT_EQ(CVPixelBufferGetHeight(pixels), static_cast<std::size_t>(GST_VIDEO_INFO_HEIGHT(&m_info)));
        const CVReturn locked = CVPixelBufferLockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
        // Only the middle frame, the short one, may refuse.
        EXPECT_EQ(locked == kCVReturnSuccess, index != 1);
        if (locked == kCVReturnSuccess) {
            CVPixelBufferUnlockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppSinkReaderUnreadableTest,
    testing::Values(UnreadableCase{"Bgra", "video/x-raw, format=BGRA, width=3, height=2, framerate=30/1", false},
                    UnreadableCase{"Yuy2ThroughTheConversion",
                                   "video/x-raw, format=YUY2, width=4, height=2, framerate=30/1", true}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return info.param.label; });

} // namespace
