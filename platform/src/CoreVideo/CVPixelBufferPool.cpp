/*
 * Recycles the byte blocks behind pixel buffers of one size and format. A buffer borrows its block
 * from the pool; when the buffer lets go of it, takeBack either puts the block on the free list or
 * frees it. Each buffer handed out holds a reference to the pool, so the pool outlives its buffers
 * even if the client releases it first. The free list is shared between threads and guarded by
 * m_mutex. The C functions check arguments and turn null results into error codes.
 */
#include "Platform/CoreVideo/CVPixelBufferPool.h"

#include "CoreVideo/PixelBufferLayout.h"
#include "Platform/CoreFoundation/CFNumber.h"

const CFStringRef kCVPixelBufferWidthKey = NSString::constant("Width");
const CFStringRef kCVPixelBufferHeightKey = NSString::constant("Height");
const CFStringRef kCVPixelBufferPoolMinimumBufferCountKey = NSString::constant("MinimumBufferCount");

namespace {

constexpr std::size_t DefaultKeptBuffers = 3;

// A negative number counts as a failure, so the casts to std::size_t in CVPixelBufferPoolCreate
// cannot turn -1 into a huge size. *value may have been overwritten even when this returns false.
bool ReadCount(CFDictionaryRef dictionary, CFStringRef key, std::int64_t* value)
{
    return CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(dictionary, key)), kCFNumberSInt64Type,
                            value)
        && *value >= 0;
}

} // namespace

CVPixelBufferPool* CVPixelBufferPool::create(std::size_t width, std::size_t height, OSType format,
                                             std::size_t keptLimit)
{
    std::size_t row = 0;
    std::size_t total = 0;
    if (!KorosPlatform::OwnedPixelLayout(width, height, format, &row, &total)) {
        return nullptr;
    }
    auto* pool = new CVPixelBufferPool();
    pool->m_width = width;
    pool->m_height = height;
    pool->m_bytesPerRow = row;
    pool->m_dataSize = total;
    pool->m_pixelFormat = format;
    pool->m_keptLimit = keptLimit;
    // Makes room for the pointers only; pixel bytes are allocated on demand in createPixelBuffer.
    // takeBack stays within this capacity.
    pool->m_free.reserve(keptLimit);
    return pool;
}

std::size_t CVPixelBufferPool::freeBufferCount() const
{
    std::lock_guard lock(m_mutex);
    return m_free.size();
}

CVPixelBuffer* CVPixelBufferPool::createPixelBuffer()
{
    std::unique_ptr<std::uint8_t[]> bytes;
    {
        std::lock_guard lock(m_mutex);
        if (!m_free.empty()) {
            bytes = std::move(m_free.back());
            m_free.pop_back();
        }
    }
    // Allocated outside the lock, so a large allocation does not hold up other threads. A new
    // block is zeroed, while a recycled one still holds the pixels of its previous user.
    if (!bytes) {
        bytes = std::make_unique<std::uint8_t[]>(m_dataSize);
    }
    CVPixelBuffer* buffer = CVPixelBuffer::createBorrowing(m_width, m_height, m_pixelFormat, bytes.get(),
                                                           m_bytesPerRow, m_dataSize, &CVPixelBufferPool::takeBack, this);
    // Ownership moves to the buffer only once it exists; on failure the unique_ptr frees the
    // block. The reference taken here is the one takeBack releases.
    if (buffer) {
        bytes.release();
        retain();
    }
    return buffer;
}

// Runs on the thread that releases a buffer's last reference.
void CVPixelBufferPool::takeBack(void* refCon, const void* baseAddress)
{
    auto* pool = static_cast<CVPixelBufferPool*>(refCon);
    std::unique_ptr<std::uint8_t[]> bytes(static_cast<std::uint8_t*>(const_cast<void*>(baseAddress)));
    {
        std::lock_guard lock(pool->m_mutex);
        // With a limit of 3, a fourth block coming back to a full list is freed when `bytes` goes
        // out of scope. A limit of 0 keeps none.
        if (pool->m_free.size() < pool->m_keptLimit) {
            pool->m_free.push_back(std::move(bytes));
        }
    }
    // Must follow the unlocking: this may be the last reference, and the mutex is destroyed with
    // the pool.
    pool->release();
}

CVReturn CVPixelBufferPoolCreate(CFAllocatorRef, CFDictionaryRef poolAttributes, CFDictionaryRef pixelBufferAttributes,
                                 CVPixelBufferPoolRef* out)
{
    if (!out) {
        return kCVReturnInvalidArgument;
    }
    *out = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t format = 0;
    if (!ReadCount(pixelBufferAttributes, kCVPixelBufferWidthKey, &width)
        || !ReadCount(pixelBufferAttributes, kCVPixelBufferHeightKey, &height)
        || !ReadCount(pixelBufferAttributes, kCVPixelBufferPixelFormatTypeKey, &format)) {
        return kCVReturnInvalidArgument;
    }
    // The count acts as the upper limit of the free list; no buffers are made in advance.
    std::int64_t kept = DefaultKeptBuffers;
    if (CFDictionaryContainsKey(poolAttributes, kCVPixelBufferPoolMinimumBufferCountKey)
        && !ReadCount(poolAttributes, kCVPixelBufferPoolMinimumBufferCountKey, &kept)) {
        return kCVReturnInvalidArgument;
    }
    *out = CVPixelBufferPool::create(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                     static_cast<OSType>(format), static_cast<std::size_t>(kept));
    return *out ? kCVReturnSuccess : kCVReturnInvalidSize;
}

CVReturn CVPixelBufferPoolCreatePixelBuffer(CFAllocatorRef, CVPixelBufferPoolRef pool, CVPixelBufferRef* out)
{
    if (!out) {
        return kCVReturnInvalidArgument;
    }
    if (!pool) {
        *out = nullptr;
        return kCVReturnInvalidArgument;
    }
    *out = pool->createPixelBuffer();
    return *out ? kCVReturnSuccess : kCVReturnAllocationFailed;
}

CVPixelBufferPoolRef CVPixelBufferPoolRetain(CVPixelBufferPoolRef pool)
{
    if (pool) {
        pool->retain();
    }
    return pool;
}

void CVPixelBufferPoolRelease(CVPixelBufferPoolRef pool)
{
    if (pool) {
        pool->release();
    }
}

std::size_t CVPixelBufferPoolGetFreeBufferCount(CVPixelBufferPoolRef pool)
{
    return pool ? pool->freeBufferCount() : 0;
}
