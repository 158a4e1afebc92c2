#include <Proc/Plane.h>

#include <Exception.h>

#include <boost/throw_exception.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Pellix::Proc {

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
    // Both planes dense and oriented alike: the copied rows form one block on each side.
    const bool dense = src.stride >= 0 && dst.stride >= 0 && static_cast<std::size_t>(src.stride) == width &&
                       static_cast<std::size_t>(dst.stride) == width && src.bottomUp == dst.bottomUp;
    if (dense) {
        // With bottomUp the lowest address of the block holds the last copied row.
        const std::size_t lowest = src.bottomUp ? height - 1 : 0;
        std::memcpy(dst.Row(lowest), src.Row(lowest), width * height);
        return;
    }
    for (std::size_t row = 0; row < height; ++row) {
        std::memcpy(dst.Row(row), src.Row(row), width);
    }
}

} // namespace Pellix::Proc
