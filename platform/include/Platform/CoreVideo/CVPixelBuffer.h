#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/CoreFoundation/CFDictionary.h"
#include "Platform/CoreFoundation/CFString.h"
#include "Platform/CoreVideo/CVImageBuffer.h"
#include "Platform/Foundation/NSObject.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

using CVReturn = std::int32_t;
using CVOptionFlags = std::uint64_t;
inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnError = -6660;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;
inline constexpr CVReturn kCVReturnAllocationFailed = -6662;
inline constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;
inline constexpr CVReturn kCVReturnInvalidSize = -6681;

inline constexpr CVOptionFlags kCVPixelBufferLock_ReadOnly = 1;

inline constexpr OSType kCVPixelFormatType_32ARGB = 0x00000020;
inline constexpr OSType kCVPixelFormatType_32BGRA = FourCC("BGRA");
inline constexpr OSType kCVPixelFormatType_422YpCbCr8 = FourCC("2vuy");

// Video settings / attributes key; value: a number holding the OSType.
extern KOROS_PLATFORM_API const CFStringRef kCVPixelBufferPixelFormatTypeKey;

class CVPixelBuffer;
using CVPixelBufferRef = CVPixelBuffer*;
using CVImageBufferRef = CVPixelBuffer*;
// Runs when a buffer made over caller bytes dies, with the refCon and base address given.
using CVPixelBufferReleaseBytesCallback = void (*)(void* releaseRefCon, const void* baseAddress);

// Pixels in one plane. Owns its bytes or borrows the caller's until it dies (then the release
// callback runs). The base address is readable only while locked; locks nest.
class KOROS_PLATFORM_API CVPixelBuffer : public NSObject {
public:
    std::size_t width() const { return m_width; }
    std::size_t height() const { return m_height; }
    std::size_t bytesPerRow() const { return m_bytesPerRow; }
    std::size_t dataSize() const { return m_dataSize; }
    OSType pixelFormatType() const { return m_pixelFormat; }

    CVReturn lock(CVOptionFlags flags);
    CVReturn unlock(CVOptionFlags flags);
    // Null unless locked.
    void* baseAddress() const;
    std::int32_t lockCount() const { return m_lockCount.load(); }
    void setRefusesLock(bool refuses) { m_refusesLock.store(refuses); }

    // +1 or null. Owned, zero-filled bytes of height x bytesPerRow (rows of width x 4 bytes, 16-byte aligned).
    static CVPixelBuffer* createOwning(std::size_t width, std::size_t height, OSType format);
    static CVPixelBuffer* createBorrowing(std::size_t width, std::size_t height, OSType format, void* base,
                                          std::size_t bytesPerRow, std::size_t dataSize,
                                          CVPixelBufferReleaseBytesCallback callback, void* refCon);

private:
    CVPixelBuffer() = default;
    ~CVPixelBuffer() override;

    std::size_t m_width = 0;
    std::size_t m_height = 0;
    std::size_t m_bytesPerRow = 0;
    std::size_t m_dataSize = 0;
    OSType m_pixelFormat = 0;
    std::unique_ptr<std::uint8_t[]> m_storage;
    void* m_base = nullptr;
    CVPixelBufferReleaseBytesCallback m_releaseCallback = nullptr;
    void* m_releaseRefCon = nullptr;
    std::atomic<std::int32_t> m_lockCount{0};
    std::atomic<bool> m_refusesLock{false};
};

// The getters return 0 for null.
KOROS_PLATFORM_API OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer);
KOROS_PLATFORM_API std::size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer);
KOROS_PLATFORM_API std::size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer);
KOROS_PLATFORM_API std::size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer);
KOROS_PLATFORM_API std::size_t CVPixelBufferGetDataSize(CVPixelBufferRef buffer);
KOROS_PLATFORM_API CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags flags);
// Unlocking a buffer that is not locked returns kCVReturnError and changes nothing.
KOROS_PLATFORM_API CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags flags);
KOROS_PLATFORM_API void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer);
// Returns buffer (null-tolerant).
KOROS_PLATFORM_API CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer);
KOROS_PLATFORM_API void CVPixelBufferRelease(CVPixelBufferRef buffer);

// Creators: *out receives a +1 reference.
KOROS_PLATFORM_API CVReturn CVPixelBufferCreate(CFAllocatorRef allocator, std::size_t width, std::size_t height, OSType pixelFormat,
                             CFDictionaryRef attributes, CVPixelBufferRef* out);
// The buffer covers height x bytesPerRow caller bytes, not copied; callback (may be null) runs
// with refCon and baseAddress when the buffer dies.
KOROS_PLATFORM_API CVReturn CVPixelBufferCreateWithBytes(CFAllocatorRef allocator, std::size_t width, std::size_t height,
                                      OSType pixelFormat, void* baseAddress, std::size_t bytesPerRow,
                                      CVPixelBufferReleaseBytesCallback callback, void* refCon,
                                      CFDictionaryRef attributes, CVPixelBufferRef* out);
// As above, over dataSize bytes, which may be fewer than height x bytesPerRow (to build undersized
// buffers); GetDataSize reports dataSize.
KOROS_PLATFORM_API CVReturn CVPixelBufferCreateWithBytesAndSize(CFAllocatorRef allocator, std::size_t width, std::size_t height,
                                             OSType pixelFormat, void* baseAddress, std::size_t bytesPerRow,
                                             std::size_t dataSize, CVPixelBufferReleaseBytesCallback callback,
                                             void* refCon, CFDictionaryRef attributes, CVPixelBufferRef* out);

// Extensions for tests and device sources.
KOROS_PLATFORM_API std::int32_t CVPixelBufferGetLockCount(CVPixelBufferRef buffer);
KOROS_PLATFORM_API void CVPixelBufferSetRefusesLock(CVPixelBufferRef buffer, bool refuses);
