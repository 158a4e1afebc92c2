#include <Proc/Plane.h>

#include <Exception.h>

#include <boost/throw_exception.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Pellix::Proc {

namespace {

// A copy this large cannot stay in the cache, and cached stores first read every destination line
// from memory: above it, stores go past the cache (a 4K frame copies in about two thirds of the time).
// glibc's memcpy makes the same switch, but from the cache size the processor reports, which virtual
// machines overstate (256 MiB where the kernel lists 32 MiB), so it never streams a frame there.
std::size_t StreamingThreshold()
{
    static const std::size_t threshold = [] {
        const std::size_t cache = LastLevelCacheBytes();
        return cache == 0 ? SIZE_MAX : cache / 4 * 3;
    }();
    return threshold;
}

// Copies n bytes with stores that bypass the cache; the caller fences before the bytes are handed on.
void StreamBytes(unsigned char* dst, const unsigned char* src, std::size_t n)
{
#if defined(__SSE2__)
    constexpr std::size_t lane = 16;
    constexpr std::size_t block = 4 * lane;
    const std::size_t head = std::min(n, (lane - reinterpret_cast<std::uintptr_t>(dst) % lane) % lane);
    std::memcpy(dst, src, head);
    dst += head;
    src += head;
    n -= head;
    const std::size_t body = n - n % block;
    for (std::size_t i = 0; i < body; i += block) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + lane));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 2 * lane));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 3 * lane));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + lane), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 2 * lane), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 3 * lane), d);
    }
    std::memcpy(dst + body, src + body, n - body);
#else
    std::memcpy(dst, src, n);
#endif
}

void CacheBytes(unsigned char* dst, const unsigned char* src, std::size_t n)
{
    std::memcpy(dst, src, n);
}

// Streamed stores are not ordered with the stores that publish the frame to another thread.
void FenceStreamedBytes()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

} // namespace

std::size_t LastLevelCacheBytes()
{
    int deepest = 0;
    std::size_t bytes = 0;
    for (int index = 0; index < 16; ++index) {
        const std::string folder = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        std::ifstream levelFile(folder + "level");
        std::ifstream sizeFile(folder + "size");
        int level = 0;
        std::size_t size = 0;
        char unit = 0;
        if (!(levelFile >> level) || !(sizeFile >> size)) {
            continue;
        }
        sizeFile >> unit;
        const std::size_t scaled = unit == 'K' ? size << 10 : unit == 'M' ? size << 20 : unit == 'G' ? size << 30 : size;
        if (level > deepest || (level == deepest && scaled > bytes)) {
            deepest = level;
            bytes = scaled;
        }
    }
    return bytes;
}

void CopyPlane(const Details::PlaneTemplate<true>& src, const Details::PlaneTemplate<false>& dst)
{
    const std::size_t width = std::min(src.width, dst.width);
    const std::size_t height = std::min(src.height, dst.height);
    if (width == 0 || height == 0) {
        return;
    }
    if (src.data == nullptr || dst.data == nullptr) {
        BOOST_THROW_EXCEPTION(AddStack(std::invalid_argument("CopyPlane with a null plane")));
    }
    const bool streaming = width * height >= StreamingThreshold();
    void (*const copy)(unsigned char*, const unsigned char*, std::size_t) = streaming ? StreamBytes : CacheBytes;
    // Both planes dense and oriented alike: the copied rows form one block on each side.
    const bool dense = src.stride >= 0 && dst.stride >= 0 && static_cast<std::size_t>(src.stride) == width &&
                       static_cast<std::size_t>(dst.stride) == width && src.bottomUp == dst.bottomUp;
    if (dense) {
        // With bottomUp the lowest address of the block holds the last copied row.
        const std::size_t lowest = src.bottomUp ? height - 1 : 0;
        copy(dst.Row(lowest), src.Row(lowest), width * height);
    } else {
        for (std::size_t row = 0; row < height; ++row) {
            copy(dst.Row(row), src.Row(row), width);
        }
    }
    if (streaming) {
        FenceStreamedBytes();
    }
}

} // namespace Pellix::Proc
