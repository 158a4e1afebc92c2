#pragma once

#include <Pellix/Export.h>

#include <cstddef>

namespace Pellix {

// Packed single-plane pixel formats; names give the byte order in memory.
enum PixFmt : int {
    PIX_FMT_NONE = -1,
    PIX_FMT_RGB24 = 2,
    PIX_FMT_BGR24 = 3,
    PIX_FMT_GRAY8 = 8,
    PIX_FMT_ARGB = 27,
    PIX_FMT_RGBA = 28,
    PIX_FMT_ABGR = 29,
    PIX_FMT_BGRA = 30,
};

// Bytes of one pixel; 0 for PIX_FMT_NONE and for values outside the enumeration.
PELLIX_API std::size_t BytesPerPixel(PixFmt format) noexcept;

} // namespace Pellix
