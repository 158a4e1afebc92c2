#pragma once

#include "Platform/CoreVideo/CVPixelBuffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KorosPlatform {

// The live test picture for one frame size and pixel format: a gradient with white bars every
// PERIOD columns that scrolls STEP columns left per frame (so the pictures repeat every
// PERIOD / STEP frames), and the frame number drawn as digits in the top left corner, so that
// any two frames differ and a snapshot shows that capture is live.
//
// The scrolling pictures are windows onto one canvas rendered up front, PERIOD columns wider than
// a frame, so painting a frame costs one copy of it plus the digits.
class TestPattern {
public:
    static constexpr std::size_t PERIOD = 256;
    static constexpr std::size_t STEP = 8;

    // 32-bit formats only (BGRA or ARGB byte order); others are painted as BGRA.
    TestPattern(std::size_t width, std::size_t height, OSType pixelFormat);

    bool fits(std::size_t width, std::size_t height, OSType pixelFormat) const;
    // Rows of at least width * 4 bytes; nothing is painted into a smaller or missing buffer.
    void paint(std::uint8_t* base, std::size_t bytesPerRow, std::uint64_t frameIndex) const;

private:
    std::size_t m_width;
    std::size_t m_height;
    OSType m_pixelFormat;
    std::size_t m_canvasBytesPerRow;
    std::vector<std::uint8_t> m_canvas;
};

} // namespace KorosPlatform
