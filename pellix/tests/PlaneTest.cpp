#include <Proc/Plane.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Pellix::Proc::CopyPlane;
using Pellix::Proc::Details::PlaneTemplate;

constexpr unsigned char kSentinel = 0xEE;

// Plane geometry; rows are addressed through the descriptor's documented layout, independently of Row().
struct Geometry {
    std::size_t width;
    std::size_t height;
    std::size_t padding; // bytes between the end of one row and the start of the next
    bool bottomUp;
    bool negativeStride;
    std::size_t lead; // bytes before the first memory row, reached through the descriptor's offset
};

// A heap buffer of exactly the bytes the plane covers: the last row has no padding, so any access past
// it is caught by AddressSanitizer.
class PlaneBuffer {
public:
    explicit PlaneBuffer(const Geometry& g)
        : m_geometry(g)
        , m_pitch(g.width + g.padding)
        , m_size(g.lead + (g.height - 1) * m_pitch + g.width)
        , m_bytes(new unsigned char[m_size])
    {
        std::fill(m_bytes.get(), m_bytes.get() + m_size, kSentinel);
    }

    PlaneTemplate<false> Writable()
    {
        const long pitch = static_cast<long>(m_pitch);
        if (m_geometry.negativeStride) {
            // Memory row 0 is the last one in the buffer.
            return {m_bytes.get(), -pitch, m_geometry.width, m_geometry.height,
                    m_geometry.lead + (m_geometry.height - 1) * m_pitch, m_geometry.bottomUp};
        }
        return {m_bytes.get(), pitch, m_geometry.width, m_geometry.height, m_geometry.lead, m_geometry.bottomUp};
    }

    PlaneTemplate<true> Readable() { return Writable(); }

    // Byte (x, y) of the image, y counted from the top.
    unsigned char& At(std::size_t x, std::size_t y)
    {
        std::size_t memoryRow = m_geometry.bottomUp ? m_geometry.height - 1 - y : y;
        if (m_geometry.negativeStride) {
            memoryRow = m_geometry.height - 1 - memoryRow;
        }
        return m_bytes[m_geometry.lead + memoryRow * m_pitch + x];
    }

    unsigned char* Bytes() { return m_bytes.get(); }
    std::size_t Size() const { return m_size; }

private:
    Geometry m_geometry;
    std::size_t m_pitch;
    std::size_t m_size;
    std::unique_ptr<unsigned char[]> m_bytes;
};

unsigned char Pattern(std::size_t x, std::size_t y)
{
    // 1..200: never the sentinel.
    return static_cast<unsigned char>((x * 7 + y * 31) % 200 + 1);
}

struct CopyCase {
    const char* label;
    Geometry src;
    Geometry dst;
};

class CopyPlaneTest : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyPlaneTest, CopiesTheOverlapTopRowToTopRowAndNothingElse)
{
    const CopyCase& c = GetParam();
    PlaneBuffer src(c.src);
    PlaneBuffer dst(c.dst);
    for (std::size_t y = 0; y < c.src.height; ++y) {
        for (std::size_t x = 0; x < c.src.width; ++x) {
            src.At(x, y) = Pattern(x, y);
        }
    }
    const std::vector<unsigned char> srcBefore(src.Bytes(), src.Bytes() + src.Size());

    CopyPlane(src.Readable(), dst.Writable());

    const std::size_t width = std::min(c.src.width, c.dst.width);
    const std::size_t height = std::min(c.src.height, c.dst.height);
    std::size_t written = 0;
    for (std::size_t y = 0; y < c.dst.height; ++y) {
        for (std::size_t x = 0; x < c.dst.width; ++x) {
            const bool inside = x < width && y < height;
            ASSERT_EQ(dst.At(x, y), inside ? Pattern(x, y) : kSentinel) << "x=" << x << " y=" << y;
            written += inside ? 1 : 0;
        }
    }
    // Padding and lead bytes of the destination stay untouched too.
    std::size_t untouched = 0;
    for (std::size_t i = 0; i < dst.Size(); ++i) {
        untouched += dst.Bytes()[i] == kSentinel ? 1 : 0;
    }
    EXPECT_EQ(dst.Size() - untouched, written);
    EXPECT_EQ(std::vector<unsigned char>(src.Bytes(), src.Bytes() + src.Size()), srcBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyPlaneTest,
    testing::Values(CopyCase{"DenseEqual", {12, 5, 0, false, false, 0}, {12, 5, 0, false, false, 0}},
                    CopyCase{"DenseBottomUpDifferentHeights", {8, 6, 0, true, false, 0}, {8, 4, 0, true, false, 0}},
                    CopyCase{"PaddedStrides", {7, 3, 3, false, false, 0}, {7, 3, 9, false, false, 0}},
                    CopyCase{"SourceLarger", {20, 9, 4, false, false, 0}, {6, 4, 2, false, false, 0}},
                    CopyCase{"DestinationLarger", {5, 3, 0, false, false, 0}, {16, 8, 5, false, false, 0}},
                    CopyCase{"WiderButShorter", {16, 2, 0, false, false, 0}, {4, 7, 1, false, false, 0}},
                    CopyCase{"FlipIntoBottomUp", {9, 4, 3, false, false, 0}, {9, 6, 1, true, false, 0}},
                    CopyCase{"NegativeStrides", {6, 5, 2, false, true, 0}, {10, 3, 0, false, false, 0}},
                    CopyCase{"NegativeBottomUp", {6, 5, 0, true, true, 0}, {6, 5, 2, false, true, 0}},
                    CopyCase{"Offsets", {5, 4, 1, false, false, 13}, {5, 4, 0, true, false, 7}},
                    CopyCase{"OneByOne", {1, 1, 0, false, false, 0}, {1, 1, 0, true, false, 0}}),
    [](const testing::TestParamInfo<CopyCase>& info) { return info.param.label; });

TEST(CopyPlaneEmptyTest, EmptyOverlapTouchesNothingEvenWithoutData)
{
    unsigned char byte = kSentinel;
    CopyPlane({nullptr, 0, 0, 0}, {&byte, 1, 1, 1});
    CopyPlane({&byte, 1, 1, 1}, {nullptr, 4, 4, 0});
    EXPECT_EQ(byte, kSentinel);
    EXPECT_THROW(CopyPlane({&byte, 1, 1, 1}, {nullptr, 1, 1, 1}), std::invalid_argument);
}

// Planes larger than most of the last-level cache are copied with stores that bypass it, block by block
// from the first 16-byte boundary of each row: 48 MiB and more reach that path wherever the cache is
// up to 64 MiB. Checked against a plain row-by-row copy, guard bytes around the destination included.
struct LargeCopyCase {
    const char* label;
    std::size_t width;
    std::size_t height;
    std::size_t srcPitch;
    std::size_t dstPitch;
    std::size_t dstLead; // bytes before the first destination row: moves it off the 16-byte boundary
};

class CopyPlaneLargeTest : public testing::TestWithParam<LargeCopyCase> {};

TEST_P(CopyPlaneLargeTest, CopiesEveryRowAsAPlainCopyDoesAndNothingElse)
{
    const LargeCopyCase& c = GetParam();
    constexpr std::size_t guard = 64;
    std::vector<unsigned char> src(c.srcPitch * c.height);
    for (std::size_t i = 0; i < src.size(); ++i) {
        src[i] = static_cast<unsigned char>((i * 131 + i / 7919) % 251 + 1);
    }
    std::vector<unsigned char> dst(guard + c.dstLead + c.dstPitch * c.height + guard, kSentinel);
    std::vector<unsigned char> expected = dst;
    for (std::size_t row = 0; row < c.height; ++row) {
        std::memcpy(expected.data() + guard + c.dstLead + row * c.dstPitch, src.data() + row * c.srcPitch, c.width);
    }

    CopyPlane({src.data(), static_cast<long>(c.srcPitch), c.width, c.height},
              {dst.data() + guard, static_cast<long>(c.dstPitch), c.width, c.height, c.dstLead});

    const auto [differs, _] = std::mismatch(dst.begin(), dst.end(), expected.begin());
    EXPECT_EQ(differs, dst.end()) << "first wrong byte at " << (differs - dst.begin()) << " of " << dst.size();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyPlaneLargeTest,
    testing::Values(LargeCopyCase{"DenseAligned", 15360, 3300, 15360, 15360, 0},
                    LargeCopyCase{"DenseOffTheBoundary", 15360, 3300, 15360, 15360, 7},
                    LargeCopyCase{"PaddedOddRows", 15361, 3300, 15364, 15424, 1},
                    LargeCopyCase{"RowsShorterThanALane", 13, 4000000, 13, 19, 3}),
    [](const testing::TestParamInfo<LargeCopyCase>& info) { return info.param.label; });

} // namespace
