#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/CoreFoundation/CFDictionary.h"
#include "Platform/CoreFoundation/CFString.h"
#include "Platform/CoreVideo/CVPixelBuffer.h"
#include "Platform/Foundation/NSObject.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Pixel buffer attributes (numbers), beside kCVPixelBufferPixelFormatTypeKey.
extern KOROS_PLATFORM_API const CFStringRef kCVPixelBufferWidthKey;
extern KOROS_PLATFORM_API const CFStringRef kCVPixelBufferHeightKey;
// Pool attribute (a number): how many released buffers the pool keeps for reuse, 3 when absent. A
// buffer released while that many wait is freed at once; kept buffers never age out.
extern KOROS_PLATFORM_API const CFStringRef kCVPixelBufferPoolMinimumBufferCountKey;

// Makes owning pixel buffers of one size and format whose bytes come back to the pool when the
// buffer dies (its last release, on whichever thread that runs) and serve a later buffer, so a
// steady producer writes into memory that is already mapped instead of a fresh zero-filled block.
// Bytes never return while any reference to their buffer is alive. Each buffer holds a reference to
// its pool, so the pool lives until its last buffer dies. Any thread may call it.
class KOROS_PLATFORM_API CVPixelBufferPool : public NSObject {
public:
    std::size_t width() const { return m_width; }
    std::size_t height() const { return m_height; }
    OSType pixelFormatType() const { return m_pixelFormat; }
    std::size_t keptBufferLimit() const { return m_keptLimit; }
    std::size_t freeBufferCount() const;

    // +1 or null when the size is empty or too large.
    static CVPixelBufferPool* create(std::size_t width, std::size_t height, OSType format, std::size_t keptLimit);
    // +1 or null. Recycled bytes hold what the buffer's last user left; new ones are zero-filled.
    CVPixelBuffer* createPixelBuffer();

private:
    CVPixelBufferPool() = default;
    ~CVPixelBufferPool() override = default;
    static void takeBack(void* pool, const void* baseAddress);

    std::size_t m_width = 0;
    std::size_t m_height = 0;
    std::size_t m_bytesPerRow = 0;
    std::size_t m_dataSize = 0;
    OSType m_pixelFormat = 0;
    std::size_t m_keptLimit = 0;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_free;
};

using CVPixelBufferPoolRef = CVPixelBufferPool*;

// *out receives a +1 reference. pixelBufferAttributes must give the width, height and pixel format;
// poolAttributes may be null.
KOROS_PLATFORM_API CVReturn CVPixelBufferPoolCreate(CFAllocatorRef allocator, CFDictionaryRef poolAttributes,
                                                    CFDictionaryRef pixelBufferAttributes, CVPixelBufferPoolRef* out);
// *out receives a +1 reference to a buffer of the pool's size and format.
KOROS_PLATFORM_API CVReturn CVPixelBufferPoolCreatePixelBuffer(CFAllocatorRef allocator, CVPixelBufferPoolRef pool,
                                                               CVPixelBufferRef* out);
// Returns pool (null-tolerant).
KOROS_PLATFORM_API CVPixelBufferPoolRef CVPixelBufferPoolRetain(CVPixelBufferPoolRef pool);
KOROS_PLATFORM_API void CVPixelBufferPoolRelease(CVPixelBufferPoolRef pool);

// Extension for tests: released buffers waiting for reuse (0 for null).
KOROS_PLATFORM_API std::size_t CVPixelBufferPoolGetFreeBufferCount(CVPixelBufferPoolRef pool);
