/*
 * Gives the bytes one pixel takes; PIX_FMT_NONE and values outside the switch yield 0, which
 * LayoutOf turns into an exception.
 */
#include <PixFmt.h>

namespace Pellix {

std::size_t BytesPerPixel(PixFmt format) noexcept
{
    switch (format) {
    case PIX_FMT_GRAY8:
        return 1;
    case PIX_FMT_RGB24:
    case PIX_FMT_BGR24:
        return 3;
    case PIX_FMT_ARGB:
    case PIX_FMT_RGBA:
    case PIX_FMT_ABGR:
    case PIX_FMT_BGRA:
        return 4;
    case PIX_FMT_NONE:
        break;
    }
    return 0;
}

} // namespace Pellix
