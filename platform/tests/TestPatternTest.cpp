/*
 * Paints the simulated test pattern into plain byte buffers and checks the pixels: how the picture
 * scrolls from frame to frame, when it repeats, what the digits show and which bytes stay
 * unwritten. Painted supplies the buffers prefilled with a marker byte, and Pixel and RowsEqual
 * address them by the padded row length. The digits do not scroll with the picture, so picture
 * comparisons start below them.
 */
#include "sources/simulated/TestPattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using KorosPlatform::TestPattern;

namespace {

constexpr std::size_t WIDTH = 640;
constexpr std::size_t HEIGHT = 120;
// 2560 bytes of pixels plus 64 of padding, 2624 in all, so that a write past the end of a row
// shows in the padding.
constexpr std::size_t ROW_BYTES = WIDTH * 4 + 64;
constexpr std::uint8_t UNTOUCHED = 0xA5;
// Digits are drawn at a scale of height / 60 pixels, in a box 7 scales high.
constexpr std::size_t SCALE = 2;
constexpr std::size_t BELOW_DIGITS = 7 * SCALE;

std::vector<std::uint8_t> Painted(const TestPattern& pattern, std::uint64_t frameIndex,
                                  std::size_t rowBytes = ROW_BYTES)
{
    std::vector<std::uint8_t> frame(rowBytes * HEIGHT, UNTOUCHED);
    pattern.paint(frame.data(), rowBytes, frameIndex);
    return frame;
}

const std::uint8_t* Pixel(const std::vector<std::uint8_t>& frame, std::size_t x, std::size_t y)
{
    // Assumes rows of ROW_BYTES, so it does not suit a frame painted with another row length.
    return frame.data() + y * ROW_BYTES + x * 4;
}

bool RowsEqual(const std::vector<std::uint8_t>& a, std::size_t aOffset, const std::vector<std::uint8_t>& b,
               std::size_t y, std::size_t pixels)
{
    return std::memcmp(Pixel(a, aOffset, y), Pixel(b, 0, y), pixels * 4) == 0;
}

TEST(TestPatternTest, EachFrameIsTheFirstScrolledLeftByItsStep)
{
    const TestPattern pattern(WIDTH, HEIGHT, kCVPixelFormatType_32BGRA);
    const auto first = Painted(pattern, 0);
    for (std::uint64_t frameIndex : {1u, 5u, 31u}) {
        const auto frame = Painted(pattern, frameIndex);
        // For the largest index, 31, this must stay below WIDTH: the sizes are unsigned, and WIDTH
        // - scroll would wrap.
        const std::size_t scroll = frameIndex * TestPattern::STEP;
        for (std::size_t y = BELOW_DIGITS; y < HEIGHT; ++y) {
            ASSERT_TRUE(RowsEqual(first, scroll, frame, y, WIDTH - scroll)) << "frame " << frameIndex << " row " << y;
        }
        // A picture of one flat colour would pass the row comparison too; this shows that the
        // frames do differ.
        EXPECT_NE(std::memcmp(Pixel(first, 0, BELOW_DIGITS), Pixel(frame, 0, BELOW_DIGITS), WIDTH * 4), 0);
    }
}

TEST(TestPatternTest, PicturesRepeatAfterAPeriodButTheDigitsDoNot)
{
    const TestPattern pattern(WIDTH, HEIGHT, kCVPixelFormatType_32BGRA);
    const std::uint64_t ring = TestPattern::PERIOD / TestPattern::STEP;
    const auto frame = Painted(pattern, 3);
    const auto again = Painted(pattern, 3 + ring);
    EXPECT_EQ(frame, Painted(pattern, 3)) << "the same frame is painted the same";
    for (std::size_t y = BELOW_DIGITS; y < HEIGHT; ++y) {
        ASSERT_TRUE(RowsEqual(frame, 0, again, y, WIDTH)) << "row " << y;
    }
    // Frames 3 and 3 + ring share a picture, so the digits are what can differ in these 14 rows.
    EXPECT_NE(std::memcmp(frame.data(), again.data(), BELOW_DIGITS * ROW_BYTES), 0);
}

TEST(TestPatternTest, DigitsShowTheFrameNumber)
{
    const TestPattern pattern(WIDTH, HEIGHT, kCVPixelFormatType_32BGRA);
    // Top left cell of the first digit: lit in a 7, dark in a 1; the gap after it is dark in both.
    const auto seven = Painted(pattern, 7);
    const auto one = Painted(pattern, 1);
    EXPECT_EQ(Pixel(seven, SCALE, SCALE)[0], 255);
    EXPECT_EQ(Pixel(one, SCALE, SCALE)[0], 0);
    EXPECT_EQ(Pixel(seven, 4 * SCALE, SCALE)[0], 0);
    EXPECT_EQ(Pixel(one, 4 * SCALE, SCALE)[0], 0);
}

TEST(TestPatternTest, KeepsToTheRowsAndTheByteOrder)
{
    const TestPattern bgra(WIDTH, HEIGHT, kCVPixelFormatType_32BGRA);
    const TestPattern argb(WIDTH, HEIGHT, kCVPixelFormatType_32ARGB);
    const auto b = Painted(bgra, 2);
    const auto a = Painted(argb, 2);
    for (std::size_t y = 0; y < HEIGHT; ++y) {
        for (std::size_t padding = WIDTH * 4; padding < ROW_BYTES; ++padding) {
            ASSERT_EQ(b[y * ROW_BYTES + padding], UNTOUCHED) << "row " << y;
        }
    }
    const std::uint8_t* blueFirst = Pixel(b, WIDTH / 2, HEIGHT / 2);
    const std::uint8_t* alphaFirst = Pixel(a, WIDTH / 2, HEIGHT / 2);
    EXPECT_EQ(blueFirst[3], 255);
    EXPECT_EQ(alphaFirst[0], 255);
    // Reversed order: BGRA bytes 2, 1, 0 are red, green, blue, which ARGB keeps at 1, 2, 3 after
    // alpha.
    EXPECT_EQ(alphaFirst[1], blueFirst[2]);
    EXPECT_EQ(alphaFirst[2], blueFirst[1]);
    EXPECT_EQ(alphaFirst[3], blueFirst[0]);

    EXPECT_TRUE(bgra.fits(WIDTH, HEIGHT, kCVPixelFormatType_32BGRA));
    EXPECT_FALSE(bgra.fits(WIDTH, HEIGHT, kCVPixelFormatType_32ARGB));
    EXPECT_FALSE(bgra.fits(WIDTH + 2, HEIGHT, kCVPixelFormatType_32BGRA));

    // 2556 bytes a row, one pixel short of the 2560 that WIDTH needs.
    const auto narrow = Painted(bgra, 2, WIDTH * 4 - 4);
    EXPECT_EQ(narrow, std::vector<std::uint8_t>(narrow.size(), UNTOUCHED)) << "rows too short are left alone";
    // Nothing to compare here: the call only has to return without touching the null base.
    bgra.paint(nullptr, ROW_BYTES, 2);
}

} // namespace
