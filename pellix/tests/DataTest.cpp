/*
 * Checks the one-plane video frames and the audio buffers that the static factories return. The
 * parameterized plane test takes a frame's descriptor, walks its rows for zeros, fills them and
 * reads the last byte back through the const view. The remaining tests cover refused formats and
 * sizes, times before and after they are set, plane index bounds and the copying of audio bytes.
 */
#include <Proc/DataAudioFF.h>
#include <Proc/DataVideoFF.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using namespace Pellix;
using Proc::DataAudioFF;
using Proc::DataVideoFF;
using Proc::NO_TIMESTAMP;

// rowBytes is the expected plane width in bytes without padding: 17 BGRA pixels give 17 * 4 = 68,
// and 641 RGB24 pixels give 641 * 3 = 1923.
struct FrameCase {
    PixFmt format;
    int width;
    int height;
    std::size_t rowBytes;
};

class DataVideoPlaneTest : public testing::TestWithParam<FrameCase> {};

TEST_P(DataVideoPlaneTest, PlaneCoversTheFrameWithAlignedRows)
{
    const FrameCase c = GetParam();
    // New storage, not storage another test released.
    DataVideoFF::ReleaseRecycledStorage();
    const SP<Proc::IDataVideo> frame = DataVideoFF::Create(c.format, {c.width, c.height, 1, 1});
    ASSERT_EQ(frame->GetPlaneCount(), 1);
    EXPECT_EQ(frame->GetPixelFormat(), c.format);
    EXPECT_EQ(frame->GetFrameInfo(), (Conf::FrameInfo{c.width, c.height, 1, 1}));

    const Proc::Details::PlaneTemplate<false> plane = frame->GetPlane(0);
    EXPECT_EQ(plane.width, c.rowBytes);
    EXPECT_EQ(plane.height, static_cast<std::size_t>(c.height));
    EXPECT_GE(static_cast<std::size_t>(plane.stride), c.rowBytes);
    EXPECT_EQ(plane.stride % 64, 0);
    EXPECT_EQ(plane.offset, 0U);
    EXPECT_FALSE(plane.bottomUp);

    // The whole plane is writable (ASan checks the extent) and starts zeroed.
    for (std::size_t row = 0; row < plane.height; ++row) {
        unsigned char* start = plane.Row(row);
        for (std::size_t i = 0; i < plane.width; ++i) {
            ASSERT_EQ(start[i], 0);
        }
        // Fills the pixel bytes alone; padding up to the stride is left as it was.
        std::memset(start, 0xAB, plane.width);
    }
    // The const overload yields a read-only descriptor of the same storage, so the last pixel byte
    // of the last row must show the fill value.
    const Proc::Details::PlaneTemplate<true> readOnly = std::as_const(*frame).GetPlane(0);
    EXPECT_EQ(readOnly.data, plane.data);
    EXPECT_EQ(readOnly.Row(plane.height - 1)[plane.width - 1], 0xAB);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataVideoPlaneTest,
                         testing::Values(FrameCase{PIX_FMT_BGRA, 1, 1, 4}, FrameCase{PIX_FMT_BGRA, 16, 2, 64},
                                         FrameCase{PIX_FMT_BGRA, 17, 3, 68}, FrameCase{PIX_FMT_RGB24, 641, 5, 1923},
                                         FrameCase{PIX_FMT_GRAY8, 3, 7, 3}));

TEST(DataVideoTest, RefusesUnusableFrames)
{
    EXPECT_THROW(DataVideoFF::Create(PIX_FMT_NONE, {2, 2, 1, 1}), std::invalid_argument);
    EXPECT_THROW(DataVideoFF::Create(static_cast<PixFmt>(999), {2, 2, 1, 1}), std::invalid_argument);
    EXPECT_THROW(DataVideoFF::Create(PIX_FMT_BGRA, {0, 2, 1, 1}), std::invalid_argument);
    EXPECT_THROW(DataVideoFF::Create(PIX_FMT_BGRA, {2, -1, 1, 1}), std::invalid_argument);
    EXPECT_THROW(DataVideoFF::Create(PIX_FMT_BGRA, {100000, 100000, 1, 1}), std::invalid_argument);
    // 4 * 2147483647 * 2147483647 lies just below 2^64 and beyond the signed 64-bit range, so this
    // size must be refused without relying on a wrapped product.
    EXPECT_THROW(DataVideoFF::Create(PIX_FMT_BGRA, {2147483647, 2147483647, 1, 1}), std::invalid_argument);
}

TEST(DataVideoTest, TimesReadNoTimestampUntilSetAndPlaneIndexIsChecked)
{
    const SP<Proc::IDataVideo> frame = DataVideoFF::Create(PIX_FMT_BGRA, {4, 4, 1, 1});
    EXPECT_EQ(frame->GetTimestamp(), NO_TIMESTAMP);
    EXPECT_EQ(frame->GetDuration(), NO_TIMESTAMP);
    // A negative time is kept as given, so a sign test can't replace the comparison with
    // NO_TIMESTAMP.
    frame->SetTimestamp(-5);
    frame->SetDuration(33366);
    EXPECT_EQ(frame->GetTimestamp(), -5);
    EXPECT_EQ(frame->GetDuration(), 33366);
    // The frame has one plane, so 1 is the first index past the end; -1 tests the lower bound
    // through the const overload.
    EXPECT_THROW(frame->GetPlane(1), std::out_of_range);
    EXPECT_THROW(std::as_const(*frame).GetPlane(-1), std::out_of_range);
}

TEST(DataAudioTest, OwnsACopyOfTheBytes)
{
    std::vector<unsigned char> bytes{1, 2, 3, 4, 5, 6};
    const Conf::SampleInfo info{48000, 2, Conf::SAMPLE_FMT_S16, 2};
    const SP<Proc::IDataAudio> buffer = DataAudioFF::CreateByBuffer(info, bytes.data(), bytes.size());
    // Clears the source after creation; a buffer that merely pointed at it would now read zeros.
    bytes.assign(bytes.size(), 0);

    ASSERT_EQ(buffer->GetSize(), 6U);
    EXPECT_EQ(std::vector<unsigned char>(buffer->GetData(), buffer->GetData() + buffer->GetSize()),
              (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(buffer->GetSampleInfo(), info);
    EXPECT_EQ(buffer->GetTimestamp(), NO_TIMESTAMP);
    buffer->SetTimestamp(1234);
    EXPECT_EQ(buffer->GetTimestamp(), 1234);
}

TEST(DataAudioTest, EmptyBufferIsFineButMissingDataIsNot)
{
    // Null is accepted with size 0, while the same null with size 1 raises.
    EXPECT_EQ(DataAudioFF::CreateByBuffer({}, nullptr, 0)->GetSize(), 0U);
    EXPECT_THROW(DataAudioFF::CreateByBuffer({}, nullptr, 1), std::invalid_argument);
}

} // namespace
