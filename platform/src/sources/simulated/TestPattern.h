#pragma once

#include "Platform/CoreVideo/CVPixelBuffer.h"

#include <cstddef>
#include <cstdint>

namespace KorosPlatform {

// Paints the live test picture: a gradient that shifts with the frame number, a vertical bar
// moving across, and the frame number drawn as digits in the top left corner, so that any two
// frames differ and a snapshot shows that capture is live.
class TestPattern {
public:
    // 32-bit formats only (BGRA or ARGB byte order); others are painted as BGRA.
    static void paint(std::uint8_t* base, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                      OSType pixelFormat, std::uint64_t frameIndex);
};

} // namespace KorosPlatform
