/*
 * Describes images laid over a data provider's bytes without copying the pixels. Creation first
 * runs the layout, colour space and provider through RefusalReason and logs the reason when one is
 * found. An accepted image retains both objects and keeps them until its destructor, so the caller
 * may release its own references straight after creation.
 */
#include "Platform/CoreGraphics/CGImage.h"

#include <glog/logging.h>

#include <limits>

namespace {

// Dividing the maximum by a finds an overflow before it happens. On false the product is left
// untouched.
bool MultiplyFits(std::size_t a, std::size_t b, std::size_t* product)
{
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) {
        return false;
    }
    *product = a * b;
    return true;
}

// Why an image cannot be made over these bytes, or null when it can.
const char* RefusalReason(const CGImage::Layout& layout, const CGColorSpace* space, const CGDataProvider* provider)
{
    if (layout.width == 0 || layout.height == 0) {
        return "zero size";
    }
    if (layout.bitsPerComponent != 8 || layout.bitsPerPixel != 32) {
        return "only 8 bits per component and 32 bits per pixel are supported";
    }
    std::size_t minimumRow = 0;
    if (!MultiplyFits(layout.width, 4, &minimumRow)) {
        return "width overflows";
    }
    // Rows may be padded but not short: a width of 100 needs at least 400 bytes, so 416 passes and
    // 396 is refused.
    if (layout.bytesPerRow < minimumRow) {
        return "bytes per row below width x 4";
    }
    std::size_t needed = 0;
    if (!MultiplyFits(layout.height, layout.bytesPerRow, &needed)) {
        return "height x bytes per row overflows";
    }
    // The null tests must come before the provider's size is read below.
    if (!space) {
        return "no colour space";
    }
    if (!provider) {
        return "no data provider";
    }
    // Padding in the last row counts too: 50 rows of 416 bytes need 20800 bytes.
    if (provider->size() < needed) {
        return "data provider smaller than height x bytes per row";
    }
    return nullptr;
}

} // namespace

CGImage::~CGImage()
{
    // No null checks are needed, because create() makes an image only when it has both objects.
    m_provider->release();
    m_space->release();
}

CGImage* CGImage::create(const Layout& layout, CGColorSpace* space, CGDataProvider* provider)
{
    if (const char* reason = RefusalReason(layout, space, provider)) {
        LOG(WARNING) << "CGImageCreate refused " << layout.width << "x" << layout.height << " ("
                     << layout.bytesPerRow << " bytes per row): " << reason;
        return nullptr;
    }
    auto* image = new CGImage();
    image->m_layout = layout;
    space->retain();
    provider->retain();
    image->m_space = space;
    image->m_provider = provider;
    return image;
}

CGImageRef CGImageCreate(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                         std::size_t bitsPerPixel, std::size_t bytesPerRow, CGColorSpaceRef space,
                         CGBitmapInfo bitmapInfo, CGDataProviderRef provider, const CGFloat*, bool,
                         CGColorRenderingIntent)
{
    // The decode array, the interpolation flag and the rendering intent are ignored. The bitmap
    // info is stored for the getter but plays no part in the checks.
    return CGImage::create(CGImage::Layout{width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, bitmapInfo},
                           space, provider);
}

CGImageRef CGImageRetain(CGImageRef image)
{
    if (image) {
        image->retain();
    }
    return image;
}

void CGImageRelease(CGImageRef image)
{
    if (image) {
        image->release();
    }
}

CGDataProviderRef CGImageGetDataProvider(CGImageRef image)
{
    // No reference is added here; a caller that keeps the provider beyond the image must retain
    // it.
    return image ? image->dataProvider() : nullptr;
}

std::size_t CGImageGetWidth(CGImageRef image)
{
    return image ? image->layout().width : 0;
}

std::size_t CGImageGetHeight(CGImageRef image)
{
    return image ? image->layout().height : 0;
}

std::size_t CGImageGetBytesPerRow(CGImageRef image)
{
    return image ? image->layout().bytesPerRow : 0;
}

std::size_t CGImageGetBitsPerPixel(CGImageRef image)
{
    return image ? image->layout().bitsPerPixel : 0;
}

CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image)
{
    return image ? image->layout().bitmapInfo : 0;
}
