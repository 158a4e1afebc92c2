#include "TestSupport.h"

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/CoreGraphics/CoreGraphics.h"
#include "Platform/CoreVideo/CVPixelBuffer.h"

#include <cstdint>
#include <vector>

using KorosPlatformTests::PlatformTest;

namespace {

// What the video conversion hands a provider over a pixel buffer: the lock and one reference, given back
// by the release callback.
void UnlockAndRelease(void* info, const void*, std::size_t)
{
    auto* pixelBuffer = static_cast<CVPixelBufferRef>(info);
    CVPixelBufferUnlockBaseAddress(pixelBuffer, 0);
    CVPixelBufferRelease(pixelBuffer);
}

class CopyDataSharingTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        ASSERT_EQ(CVPixelBufferCreate(nullptr, 8, 4, kCVPixelFormatType_32BGRA, nullptr, &m_pixelBuffer),
                  kCVReturnSuccess);
        m_space = CGColorSpaceCreateDeviceRGB();
    }

    void TearDown() override
    {
        CGColorSpaceRelease(m_space);
        CVPixelBufferRelease(m_pixelBuffer);
        PlatformTest::TearDown();
    }

    // Locks and retains the pixel buffer for a provider, as the conversion does; returns the image and
    // drops the local provider reference.
    CGImageRef LockedImage()
    {
        EXPECT_EQ(CVPixelBufferLockBaseAddress(m_pixelBuffer, 0), kCVReturnSuccess);
        m_base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(m_pixelBuffer));
        CVPixelBufferRetain(m_pixelBuffer);
        const std::size_t bytesPerRow = CVPixelBufferGetBytesPerRow(m_pixelBuffer);
        CGDataProviderRef provider = CGDataProviderCreateWithData(m_pixelBuffer, m_base, 4 * bytesPerRow, UnlockAndRelease);
        CGImageRef image = CGImageCreate(8, 4, 8, 32, bytesPerRow, m_space,
                                         kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst, provider, nullptr,
                                         true, kCGRenderingIntentDefault);
        CGDataProviderRelease(provider);
        return image;
    }

    CVPixelBufferRef m_pixelBuffer = nullptr;
    CGColorSpaceRef m_space = nullptr;
    const std::uint8_t* m_base = nullptr;
};

// The shared bytes are the pixel memory itself, so the buffer must stay locked and retained until both
// the image and the data are gone, whichever goes first.
TEST_F(CopyDataSharingTest, ThePixelBufferIsUnlockedOnlyWhenTheImageAndTheDataAreBothReleased)
{
    for (const bool imageFirst : {true, false}) {
        SCOPED_TRACE(imageFirst ? "image released first" : "data released first");
        const std::int64_t references = m_pixelBuffer->retainCount();
        CGImageRef image = LockedImage();
        ASSERT_NE(image, nullptr);
        CFDataRef data = CGDataProviderCopyData(CGImageGetDataProvider(image));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(CFDataGetBytePtr(data), m_base) << "the bytes are shared, not copied";
        EXPECT_EQ(static_cast<std::size_t>(CFDataGetLength(data)), 4 * CVPixelBufferGetBytesPerRow(m_pixelBuffer));

        if (imageFirst) {
            CGImageRelease(image);
        } else {
            CFRelease(data);
        }
        EXPECT_EQ(CVPixelBufferGetLockCount(m_pixelBuffer), 1);
        EXPECT_EQ(m_pixelBuffer->retainCount(), references + 1);
        EXPECT_EQ(CVPixelBufferGetBaseAddress(m_pixelBuffer), m_base);

        if (imageFirst) {
            CFRelease(data);
        } else {
            CGImageRelease(image);
        }
        EXPECT_EQ(CVPixelBufferGetLockCount(m_pixelBuffer), 0);
        EXPECT_EQ(m_pixelBuffer->retainCount(), references);
        EXPECT_EQ(CVPixelBufferGetBaseAddress(m_pixelBuffer), nullptr);
    }
}

TEST_F(CopyDataSharingTest, EveryCopyHoldsItsOwnReferenceToTheProvider)
{
    CGImageRef image = LockedImage();
    ASSERT_NE(image, nullptr);
    CFDataRef first = CGDataProviderCopyData(CGImageGetDataProvider(image));
    CFDataRef second = CGDataProviderCopyData(CGImageGetDataProvider(image));
    CGImageRelease(image);
    CFRelease(first);
    EXPECT_EQ(CVPixelBufferGetLockCount(m_pixelBuffer), 1);
    EXPECT_EQ(CFDataGetBytePtr(second), m_base);
    CFRelease(second);
    EXPECT_EQ(CVPixelBufferGetLockCount(m_pixelBuffer), 0);
}

// Bytes without a release callback may be freed or changed by their owner once its provider is gone,
// which a shared view could not survive: those are copied.
TEST_F(CopyDataSharingTest, BytesWithoutAReleaseCallbackAreCopied)
{
    std::vector<std::uint8_t> bytes{1, 2, 3, 4};
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, bytes.data(), bytes.size(), nullptr);
    CFDataRef data = CGDataProviderCopyData(provider);
    CGDataProviderRelease(provider);
    ASSERT_NE(data, nullptr);
    EXPECT_NE(CFDataGetBytePtr(data), bytes.data());
    bytes.assign(bytes.size(), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data)),
              (std::vector<std::uint8_t>{1, 2, 3, 4}));
    CFRelease(data);
}

} // namespace
