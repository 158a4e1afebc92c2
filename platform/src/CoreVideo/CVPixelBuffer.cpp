/*
 * Provides pixel buffers over memory they allocate themselves or borrow from a caller. Owned
 * buffers get 16-byte padded rows and zeroed storage; borrowed ones keep the caller's layout and
 * call back when destroyed. Either way the base address can be read only between a successful lock
 * and its matching unlock. Locks are counted atomically, so they nest and may come from several
 * threads.
 */
#include "Platform/CoreVideo/CVPixelBuffer.h"

#include "CoreVideo/PixelBufferLayout.h"

#include <limits>

const CFStringRef kCVPixelBufferPixelFormatTypeKey = NSString::constant("PixelFormatType");

namespace {

std::size_t BytesPerPixel(OSType format)
{
    // Every format other than this one is taken to use 4 bytes per pixel.
    return format == kCVPixelFormatType_422YpCbCr8 ? 2 : 4;
}

bool MultiplyFits(std::size_t a, std::size_t b, std::size_t* product)
{
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) {
        return false;
    }
    *product = a * b;
    return true;
}

} // namespace

// Returns false for an empty or overflowing size and leaves *bytesPerRow unchanged then.
bool KorosPlatform::OwnedPixelLayout(std::size_t width, std::size_t height, OSType format, std::size_t* bytesPerRow,
                                     std::size_t* dataSize)
{
    std::size_t row = 0;
    if (width == 0 || height == 0 || !MultiplyFits(width, BytesPerPixel(format), &row)
        || row > std::numeric_limits<std::size_t>::max() - 15) {
        return false;
    }
    // Rounds up to a multiple of 16: 5 pixels of 4 bytes make 20, and (20 + 15) / 16 * 16 is 32.
    // An exact 32 stays 32.
    row = (row + 15) / 16 * 16;
    if (!MultiplyFits(row, height, dataSize)) {
        return false;
    }
    *bytesPerRow = row;
    return true;
}

CVPixelBuffer::~CVPixelBuffer()
{
    // Only borrowed buffers can have a callback; owned storage is freed by its smart pointer.
    if (m_releaseCallback) {
        m_releaseCallback(m_releaseRefCon, m_base);
    }
}

CVPixelBuffer* CVPixelBuffer::createOwning(std::size_t width, std::size_t height, OSType format)
{
    std::size_t row = 0;
    std::size_t total = 0;
    // The layout is settled before anything is allocated, so a refused size costs no memory.
    if (!KorosPlatform::OwnedPixelLayout(width, height, format, &row, &total)) {
        return nullptr;
    }
    auto* buffer = new CVPixelBuffer();
    buffer->m_width = width;
    buffer->m_height = height;
    buffer->m_bytesPerRow = row;
    buffer->m_dataSize = total;
    buffer->m_pixelFormat = format;
    // make_unique clears the bytes, so a new buffer starts out as all zeros.
    buffer->m_storage = std::make_unique<std::uint8_t[]>(total);
    buffer->m_base = buffer->m_storage.get();
    return buffer;
}

// The row length and data size are stored as given, so they must match the memory at base. The
// memory has to stay valid until the callback runs, or for the buffer's whole life if there is
// none.
CVPixelBuffer* CVPixelBuffer::createBorrowing(std::size_t width, std::size_t height, OSType format, void* base,
                                              std::size_t bytesPerRow, std::size_t dataSize,
                                              CVPixelBufferReleaseBytesCallback callback, void* refCon)
{
    // The callback is not called on refusal, so the caller still has to free its memory.
    if (!base || width == 0 || height == 0) {
        return nullptr;
    }
    auto* buffer = new CVPixelBuffer();
    buffer->m_width = width;
    buffer->m_height = height;
    buffer->m_bytesPerRow = bytesPerRow;
    buffer->m_dataSize = dataSize;
    buffer->m_pixelFormat = format;
    buffer->m_base = base;
    buffer->m_releaseCallback = callback;
    buffer->m_releaseRefCon = refCon;
    return buffer;
}

// Each success needs its own unlock. The flags are ignored, so read-only and writing locks count
// alike.
CVReturn CVPixelBuffer::lock(CVOptionFlags)
{
    // A refused lock leaves the count alone, and the caller must not unlock for it.
    if (m_refusesLock.load()) {
        return kCVReturnError;
    }
    m_lockCount.fetch_add(1);
    return kCVReturnSuccess;
}

CVReturn CVPixelBuffer::unlock(CVOptionFlags)
{
    std::int32_t count = m_lockCount.load();
    // Check and decrement have to be one atomic step, or two threads could both see 1 and take the
    // count to -1. When the exchange fails, count is reloaded and tested again.
    do {
        if (count <= 0) {
            return kCVReturnError;
        }
    } while (!m_lockCount.compare_exchange_weak(count, count - 1));
    return kCVReturnSuccess;
}

void* CVPixelBuffer::baseAddress() const
{
    // After the last unlock this is null again, though a pointer fetched earlier still holds the
    // old address.
    return m_lockCount.load() > 0 ? m_base : nullptr;
}

OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer)
{
    return buffer ? buffer->pixelFormatType() : 0;
}

std::size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer)
{
    return buffer ? buffer->bytesPerRow() : 0;
}

std::size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer)
{
    return buffer ? buffer->width() : 0;
}

std::size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer)
{
    return buffer ? buffer->height() : 0;
}

std::size_t CVPixelBufferGetDataSize(CVPixelBufferRef buffer)
{
    return buffer ? buffer->dataSize() : 0;
}

CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags flags)
{
    // A null buffer gives a different error from a refused lock, so callers can tell them apart.
    return buffer ? buffer->lock(flags) : kCVReturnInvalidArgument;
}

CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags flags)
{
    return buffer ? buffer->unlock(flags) : kCVReturnInvalidArgument;
}

void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer)
{
    return buffer ? buffer->baseAddress() : nullptr;
}

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer)
{
    if (buffer) {
        buffer->retain();
    }
    return buffer;
}

void CVPixelBufferRelease(CVPixelBufferRef buffer)
{
    if (buffer) {
        buffer->release();
    }
}

// The allocator and the attributes are ignored. The buffer returned through out belongs to the
// caller, who has to release it.
CVReturn CVPixelBufferCreate(CFAllocatorRef, std::size_t width, std::size_t height, OSType pixelFormat,
                             CFDictionaryRef, CVPixelBufferRef* out)
{
    if (!out) {
        return kCVReturnInvalidArgument;
    }
    *out = CVPixelBuffer::createOwning(width, height, pixelFormat);
    // With out already checked, creation fails only on the size, which explains the error chosen.
    return *out ? kCVReturnSuccess : kCVReturnInvalidSize;
}

CVReturn CVPixelBufferCreateWithBytes(CFAllocatorRef allocator, std::size_t width, std::size_t height,
                                      OSType pixelFormat, void* baseAddress, std::size_t bytesPerRow,
                                      CVPixelBufferReleaseBytesCallback callback, void* refCon,
                                      CFDictionaryRef attributes, CVPixelBufferRef* out)
{
    std::size_t size = 0;
    // The data size is not passed in, so it is taken as height times bytes per row: 10 rows of 64
    // bytes make 640. An overflow is refused here and clears *out.
    if (!MultiplyFits(height, bytesPerRow, &size)) {
        if (out) {
            *out = nullptr;
        }
        return kCVReturnInvalidSize;
    }
    // A null out is left for this function to refuse.
    return CVPixelBufferCreateWithBytesAndSize(allocator, width, height, pixelFormat, baseAddress, bytesPerRow, size,
                                               callback, refCon, attributes, out);
}

CVReturn CVPixelBufferCreateWithBytesAndSize(CFAllocatorRef, std::size_t width, std::size_t height,
                                             OSType pixelFormat, void* baseAddress, std::size_t bytesPerRow,
                                             std::size_t dataSize, CVPixelBufferReleaseBytesCallback callback,
                                             void* refCon, CFDictionaryRef, CVPixelBufferRef* out)
{
    if (!out) {
        return kCVReturnInvalidArgument;
    }
    *out = CVPixelBuffer::createBorrowing(width, height, pixelFormat, baseAddress, bytesPerRow, dataSize, callback,
                                          refCon);
    // Unlike for owned buffers, a null address can be the cause as well as a zero size, hence the
    // more general error.
    return *out ? kCVReturnSuccess : kCVReturnInvalidArgument;
}

std::int32_t CVPixelBufferGetLockCount(CVPixelBufferRef buffer)
{
    return buffer ? buffer->lockCount() : 0;
}

// Affects later locks only: locks already held stay counted, can still be unlocked and keep the
// base address available.
void CVPixelBufferSetRefusesLock(CVPixelBufferRef buffer, bool refuses)
{
    if (buffer) {
        buffer->setRefusesLock(refuses);
    }
}
