/*
 * Describes a bitmap as a fixed layout laid over bytes that a data provider supplies. Creation
 * checks the layout against the provider's size, and the getters then read the layout back, while
 * the pixels are reached through the provider. Decode, interpolation and intent are accepted at
 * creation, but the class has no field for them.
 */
#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/CoreGraphics/CGBase.h"
#include "Platform/CoreGraphics/CGColorSpace.h"
#include "Platform/CoreGraphics/CGDataProvider.h"
#include "Platform/Foundation/NSObject.h"

#include <cstddef>
#include <cstdint>

using CGBitmapInfo = std::uint32_t;
// Bitmap info packs two values that must be masked apart before comparing: 0x2002 & 0x1F gives 2
// (premultiplied first), and 0x2002 & 0x7000 gives 0x2000 (32-bit little), which puts the bytes in
// memory as B, G, R, A.
inline constexpr CGBitmapInfo kCGBitmapAlphaInfoMask = 0x1F;
inline constexpr CGBitmapInfo kCGBitmapByteOrderMask = 0x7000;
inline constexpr CGBitmapInfo kCGBitmapByteOrderDefault = 0;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Little = 0x2000;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Big = 0x4000;

enum CGImageAlphaInfo : std::uint32_t {
    kCGImageAlphaNone = 0,
    kCGImageAlphaPremultipliedLast = 1,
    kCGImageAlphaPremultipliedFirst = 2,
    kCGImageAlphaLast = 3,
    kCGImageAlphaFirst = 4,
    kCGImageAlphaNoneSkipLast = 5,
    kCGImageAlphaNoneSkipFirst = 6,
    kCGImageAlphaOnly = 7,
};

enum CGColorRenderingIntent : std::int32_t {
    kCGRenderingIntentDefault = 0,
    kCGRenderingIntentAbsoluteColorimetric = 1,
    kCGRenderingIntentRelativeColorimetric = 2,
    kCGRenderingIntentPerceptual = 3,
    kCGRenderingIntentSaturation = 4,
};

// A bitmap over a data provider, which it retains.
class KOROS_PLATFORM_API CGImage : public NSObject {
public:
    struct Layout {
        std::size_t width;
        std::size_t height;
        std::size_t bitsPerComponent;
        std::size_t bitsPerPixel;
        // The stride from one row to the next, which may include padding: a width of 3 needs at
        // least 12, and with 16 and a height of 2 the provider must hold 32 bytes.
        std::size_t bytesPerRow;
        CGBitmapInfo bitmapInfo;
    };

    // +1 or null (see CGImageCreate).
    static CGImage* create(const Layout& layout, CGColorSpace* space, CGDataProvider* provider);

    const Layout& layout() const { return m_layout; }
    // Adds no reference, so a caller that needs the provider beyond the image's life must retain
    // it.
    CGDataProvider* dataProvider() const { return m_provider; }

private:
    CGImage() = default;
    ~CGImage() override;

    Layout m_layout{};
    CGColorSpace* m_space = nullptr;
    // The reference held here keeps the provider's release callback from running while the image
    // lives.
    CGDataProvider* m_provider = nullptr;
};

using CGImageRef = CGImage*;

// +1, or null for what it cannot honour: zero sizes, bitsPerComponent other than 8, bitsPerPixel
// other than 32, bytesPerRow below width x 4, a null provider or one smaller than
// height x bytesPerRow, sizes whose product overflows, a null colour space.
KOROS_PLATFORM_API CGImageRef CGImageCreate(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                         std::size_t bitsPerPixel, std::size_t bytesPerRow, CGColorSpaceRef space,
                         CGBitmapInfo bitmapInfo, CGDataProviderRef provider, const CGFloat* decode,
                         bool shouldInterpolate, CGColorRenderingIntent intent);
// Null-tolerant; Retain returns its argument.
KOROS_PLATFORM_API CGImageRef CGImageRetain(CGImageRef image);
KOROS_PLATFORM_API void CGImageRelease(CGImageRef image);
// Borrowed.
KOROS_PLATFORM_API CGDataProviderRef CGImageGetDataProvider(CGImageRef image);
KOROS_PLATFORM_API std::size_t CGImageGetWidth(CGImageRef image);
KOROS_PLATFORM_API std::size_t CGImageGetHeight(CGImageRef image);
KOROS_PLATFORM_API std::size_t CGImageGetBytesPerRow(CGImageRef image);
KOROS_PLATFORM_API std::size_t CGImageGetBitsPerPixel(CGImageRef image);
KOROS_PLATFORM_API CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image);
