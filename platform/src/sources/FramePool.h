#pragma once

#include "Platform/CoreVideo/CVPixelBufferPool.h"
#include "Platform/Foundation/NSDictionary.h"
#include "Platform/Foundation/NSNumber.h"
#include "Platform/Foundation/NSRef.h"

#include <cstddef>

namespace KorosPlatform {

// Frames the consumer has let go of wait here for the next frame. Three cover a consumer that keeps
// the frame before last while it works on the last one; a consumer keeping more gets fresh buffers.
inline constexpr int KeptFrameBuffers = 3;

// A source's pixel buffers of one size and format: the bytes of a frame every consumer has released
// serve the next one, instead of a fresh block per frame that the allocator maps and the kernel
// zero-fills (33 MB at 4K). Null when the size or format is refused.
inline NSRef<CVPixelBufferPool> MakeFramePool(std::size_t width, std::size_t height, OSType format)
{
    const NSRef<NSNumber> numbers[] = {NSNumber::numberWithLongLong(static_cast<long long>(width)),
                                       NSNumber::numberWithLongLong(static_cast<long long>(height)),
                                       NSNumber::numberWithUnsignedInt(format)};
    NSObject* const values[] = {numbers[0].get(), numbers[1].get(), numbers[2].get()};
    NSObject* const keys[] = {const_cast<NSString*>(kCVPixelBufferWidthKey),
                              const_cast<NSString*>(kCVPixelBufferHeightKey),
                              const_cast<NSString*>(kCVPixelBufferPixelFormatTypeKey)};
    const auto bufferAttributes = NSDictionary::dictionaryWithObjects(values, keys, 3);
    const auto poolAttributes = NSDictionary::dictionaryWithObjectForKey(
        NSNumber::numberWithInt(KeptFrameBuffers), const_cast<NSString*>(kCVPixelBufferPoolMinimumBufferCountKey));
    CVPixelBufferPoolRef pool = nullptr;
    CVPixelBufferPoolCreate(nullptr, poolAttributes.get(), bufferAttributes.get(), &pool);
    return NSRef<CVPixelBufferPool>::adopt(pool);
}

} // namespace KorosPlatform
