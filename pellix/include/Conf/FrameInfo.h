#pragma once

#include <cstdint>

namespace Pellix::Conf {

// Frame size in pixels and the pixel aspect ratio (horizontal to vertical spacing).
struct FrameInfo {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t aspectNumerator = 0;
    std::int32_t aspectDenominator = 0;

    bool operator==(const FrameInfo&) const = default;
};

} // namespace Pellix::Conf
