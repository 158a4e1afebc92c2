/*
 * Checks which image geometries CGImageCreate accepts, and who keeps a data provider and its bytes
 * alive. The tests lay a provider over local bytes, build an image on it or copy its data, then
 * release the pieces in a set order and look at what remains. A table of cases drives the geometry
 * checks, while the fixture supplies the colour space that the images share within a test.
 * Providers made here borrow their bytes, so each array has to outlive the provider and any image
 * built on it.
 */
#include "TestSupport.h"

#include "Platform/CoreGraphics/CoreGraphics.h"

#include <limits>

using KorosPlatformTests::PlatformTest;

namespace {

class CoreGraphicsTest : public PlatformTest {
protected:
    // The base fixture is set up first and torn down last, so the colour space exists only while
    // whatever PlatformTest prepares is in place.
    void SetUp() override
    {
        PlatformTest::SetUp();
        m_space = CGColorSpaceCreateDeviceRGB();
    }
    void TearDown() override
    {
        CGColorSpaceRelease(m_space);
        PlatformTest::TearDown();
    }

    CGColorSpaceRef m_space = nullptr;
};

// One row of the geometry table. providerSize is kept apart from height * bytesPerRow so that a
// row can offer too many or too few bytes; accepted says whether an image should come back.
struct ImageCase {
    const char* name;
    std::size_t width;
    std::size_t height;
    std::size_t bitsPerComponent;
    std::size_t bitsPerPixel;
    std::size_t bytesPerRow;
    std::size_t providerSize;
    bool accepted;
};

// Joins the plain fixture with the parameter interface, so every table row runs as its own test
// with a fresh m_space.
class CGImageCreateTest : public CoreGraphicsTest, public testing::WithParamInterface<ImageCase> {};

TEST_P(CGImageCreateTest, AcceptsOnlyWhatItCanHonour)
{
    const ImageCase& c = GetParam();
    // Sized by the provider, not by the image, so the rows with huge dimensions still allocate
    // just 48 bytes.
    std::vector<std::uint8_t> bytes(c.providerSize);
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, bytes.data(), c.providerSize, nullptr);
    ASSERT_NE(provider, nullptr);
    CGImageRef image = CGImageCreate(c.width, c.height, c.bitsPerComponent, c.bitsPerPixel, c.bytesPerRow, m_space,
                                     kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst, provider, nullptr, false,
                                     kCGRenderingIntentDefault);
    EXPECT_EQ(image != nullptr, c.accepted);
    if (image) {
        EXPECT_EQ(CGImageGetWidth(image), c.width);
        EXPECT_EQ(CGImageGetHeight(image), c.height);
        EXPECT_EQ(CGImageGetBytesPerRow(image), c.bytesPerRow);
        EXPECT_EQ(CGImageGetBitsPerPixel(image), 32u);
        EXPECT_EQ(CGImageGetBitmapInfo(image), kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst);
        // The image hands back the very provider it was given, not a copy of it.
        EXPECT_EQ(CGImageGetDataProvider(image), provider);
    }
    // Refused rows reach this with a null image, so the release has to accept null.
    CGImageRelease(image);
    CGDataProviderRelease(provider);
}

// Large enough that multiplying by 4 or 16 goes past the range of size_t. With a 64-bit size_t,
// Huge * 16 wraps to 2^64 - 16, so a plain product cannot be relied on in the size checks.
constexpr std::size_t Huge = std::numeric_limits<std::size_t>::max() / 2;

// A 4 x 3 image at 4 bytes per pixel needs rows of at least 16 bytes, and 16 * 3 = 48 bytes in
// all. Padding to 20 raises the need to 60, a row of 15 cannot hold four pixels, and a provider of
// 47 is one byte short. Surplus provider bytes are allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CGImageCreateTest,
    testing::Values(ImageCase{"Exact", 4, 3, 8, 32, 16, 48, true},
                    ImageCase{"PaddedRows", 4, 3, 8, 32, 20, 60, true},
                    ImageCase{"LargerProvider", 4, 3, 8, 32, 16, 100, true},
                    ImageCase{"ZeroWidth", 0, 3, 8, 32, 16, 48, false},
                    ImageCase{"ZeroHeight", 4, 0, 8, 32, 16, 48, false},
                    ImageCase{"SixteenBitComponents", 4, 3, 16, 32, 16, 48, false},
                    ImageCase{"TwentyFourBitPixels", 4, 3, 8, 24, 16, 48, false},
                    ImageCase{"RowsShorterThanWidth", 4, 3, 8, 32, 15, 48, false},
                    ImageCase{"ProviderTooSmall", 4, 3, 8, 32, 16, 47, false},
                    ImageCase{"HeightTimesRowOverflows", 4, Huge, 8, 32, 16, 48, false},
                    ImageCase{"WidthTimesFourOverflows", Huge, 1, 8, 32, Huge, 48, false}),
    [](const testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

TEST_F(CoreGraphicsTest, RefusesANullProviderOrColourSpace)
{
    std::uint8_t bytes[64] = {};
    // Four rows of 16 bytes fill these 64 exactly, so the geometry is valid and the null argument
    // is what each call is refused for.
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, bytes, sizeof bytes, nullptr);
    EXPECT_EQ(CGImageCreate(4, 4, 8, 32, 16, m_space, 0, nullptr, nullptr, false, kCGRenderingIntentDefault), nullptr);
    EXPECT_EQ(CGImageCreate(4, 4, 8, 32, 16, nullptr, 0, provider, nullptr, false, kCGRenderingIntentDefault), nullptr);
    CGDataProviderRelease(provider);
}

// The video conversion keeps a pixel buffer locked through the provider and unlocks it in the
// release callback, which must run exactly once, when the image and the provider are both gone.
TEST_F(CoreGraphicsTest, ProviderCallbackRunsOnceWhenTheLastOwnerLetsGo)
{
    struct Seen {
        int calls = 0;
        const void* data = nullptr;
        std::size_t size = 0;
    };
    static Seen seen;
    // The record is static and keeps its values when the test is repeated in one process, so it is
    // cleared before use.
    seen = Seen{};
    std::uint8_t bytes[48] = {};
    CGDataProviderRef provider = CGDataProviderCreateWithData(&seen, bytes, sizeof bytes,
                                                              [](void* info, const void* data, std::size_t size) {
                                                                  auto* record = static_cast<Seen*>(info);
                                                                  ++record->calls;
                                                                  record->data = data;
                                                                  record->size = size;
                                                              });
    // From here the provider has two owners, the local reference and the image; dropping the first
    // must not run the callback.
    CGImageRef image = CGImageCreate(4, 3, 8, 32, 16, m_space, 0, provider, nullptr, false, kCGRenderingIntentDefault);
    ASSERT_NE(image, nullptr);
    CGDataProviderRelease(provider);
    EXPECT_EQ(seen.calls, 0) << "the image still holds the provider";
    CGImageRelease(image);
    EXPECT_EQ(seen.calls, 1);
    // The callback receives the same pointer and size that the provider was created with.
    EXPECT_EQ(seen.data, bytes);
    EXPECT_EQ(seen.size, sizeof bytes);
}

TEST_F(CoreGraphicsTest, CopyDataIsAFlatCopyOfTheProvidersBytes)
{
    std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, bytes, sizeof bytes, nullptr);
    CFDataRef copy = CGDataProviderCopyData(provider);
    // Changing the source after the copy tells a real copy from a view: byte 0 must still read 1,
    // not 99.
    bytes[0] = 99;
    ASSERT_EQ(CFDataGetLength(copy), 8);
    EXPECT_EQ(CFDataGetBytePtr(copy)[0], 1);
    EXPECT_EQ(CFDataGetBytePtr(copy)[7], 8);
    EXPECT_EQ(CGDataProviderGetSize(provider), 8u);
    CFRelease(copy);
    CGDataProviderRelease(provider);
    // A null pointer with a non-zero size describes no readable bytes, so no provider is created.
    EXPECT_EQ(CGDataProviderCreateWithData(nullptr, nullptr, 4, nullptr), nullptr);
}

} // namespace
