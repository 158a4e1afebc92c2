#pragma once

#include <Pellix/Export.h>

#include <cstddef>
#include <type_traits>

namespace Pellix::Proc {

namespace Details {

// One plane of an image. Memory row r (0 <= r < height) starts at data + offset + r * stride; stride
// may be negative. With bottomUp the image's top row is memory row height - 1. width is the row length
// in bytes that belongs to the plane.
template<bool IsConst>
struct PlaneTemplate {
    using Pointer = std::conditional_t<IsConst, const unsigned char*, unsigned char*>;

    Pointer data;
    long stride;
    std::size_t width;
    std::size_t height;
    std::size_t offset;
    bool bottomUp;

    PlaneTemplate(Pointer planeData, long rowStride, std::size_t rowBytes, std::size_t rows,
                  std::size_t rowZeroOffset = 0, bool isBottomUp = false) noexcept
        : data(planeData)
        , stride(rowStride)
        , width(rowBytes)
        , height(rows)
        , offset(rowZeroOffset)
        , bottomUp(isBottomUp)
    {
    }

    // A writable plane can always be read.
    template<bool OtherConst>
        requires(IsConst && !OtherConst)
    PlaneTemplate(const PlaneTemplate<OtherConst>& other) noexcept
        : PlaneTemplate(other.data, other.stride, other.width, other.height, other.offset, other.bottomUp)
    {
    }

    // Start of the image's row `row`, counted from the top.
    Pointer Row(std::size_t row) const noexcept
    {
        const std::size_t memoryRow = bottomUp ? height - 1 - row : row;
        return data + offset + static_cast<std::ptrdiff_t>(memoryRow) * stride;
    }
};

} // namespace Details

// Copies the top-left overlap of the two planes (the smaller width and the smaller height), top row to
// top row, each side with its own stride and orientation. Nothing outside either plane is read or
// written. The planes must not overlap in memory. Raises std::invalid_argument for a null data pointer
// when something would be copied. A copy larger than most of the last-level cache stores past the cache,
// so its bytes are not left cached.
PELLIX_API void CopyPlane(const Details::PlaneTemplate<true>& src, const Details::PlaneTemplate<false>& dst);

// The size of the largest cache the kernel lists for the first processor (sysfs), 0 where it lists none.
// A processor's own report can be a hypervisor's invention (256 MiB where sysfs says 32 MiB).
PELLIX_API std::size_t LastLevelCacheBytes();

} // namespace Pellix::Proc
