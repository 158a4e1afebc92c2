/*
 * Draws numbered, scrolling test frames into 32-bit pixel buffers. The constructor renders the
 * background once; paint then copies a shifted window of it into the caller's buffer and draws the
 * frame number on top. Painting does not change the object, so a frame depends only on its index
 * and the size and format given at construction.
 */
#include "TestPattern.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace KorosPlatform {

namespace {

// 3x5 digits, one row per entry, bit 2 the leftmost column.
constexpr std::array<std::array<std::uint8_t, 5>, 10> Digits{{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 1, 1, 1},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};

bool IsArgb(OSType pixelFormat)
{
    return pixelFormat == kCVPixelFormatType_32ARGB;
}

// Writes pixels in one of two byte orders, with alpha at 255. The buffer belongs to the caller and
// must hold height rows of bytesPerRow bytes.
struct Writer {
    std::uint8_t* base;
    std::size_t width;
    std::size_t height;
    std::size_t bytesPerRow;
    bool argb;

    void put(std::size_t x, std::size_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) const
    {
        // Points outside the picture are ignored.
        if (x >= width || y >= height) {
            return;
        }
        std::uint8_t* pixel = base + y * bytesPerRow + x * 4;
        if (argb) {
            pixel[0] = 255;
            pixel[1] = r;
            pixel[2] = g;
            pixel[3] = b;
        } else {
            pixel[0] = b;
            pixel[1] = g;
            pixel[2] = r;
            pixel[3] = 255;
        }
    }

    // A grey (or white, or black) rectangle, whose bytes are the same in either order but for alpha.
    void fill(std::size_t left, std::size_t top, std::size_t right, std::size_t bottom, std::uint8_t value) const
    {
        using Pixel = std::array<std::uint8_t, 4>;
        const Pixel pixel = argb ? Pixel{255, value, value, value} : Pixel{value, value, value, 255};
        // Clipping right and bottom is enough: a rectangle that starts beyond the edge gives an
        // empty loop. Small frames can therefore cut digits off.
        right = std::min(right, width);
        for (std::size_t y = top; y < std::min(bottom, height); ++y) {
            std::uint8_t* row = base + y * bytesPerRow;
            for (std::size_t x = left; x < right; ++x) {
                std::memcpy(row + x * 4, pixel.data(), 4);
            }
        }
    }
};

} // namespace

TestPattern::TestPattern(std::size_t width, std::size_t height, OSType pixelFormat)
    : m_width(width), m_height(height), m_pixelFormat(pixelFormat), m_canvasBytesPerRow((width + PERIOD) * 4),
      m_canvas(m_canvasBytesPerRow * height)
{
    const Writer canvas{m_canvas.data(), width + PERIOD, height, m_canvasBytesPerRow, IsArgb(pixelFormat)};
    // A width of 640 gives bars of 20 columns; the limits are 4 and 64.
    const std::size_t barWidth = std::clamp<std::size_t>(width / 32, 4, PERIOD / 4);
    for (std::size_t y = 0; y < height; ++y) {
        // Green grows downwards: with a height of 480, row 240 gets 127 and the last row 254.
        const auto green = static_cast<std::uint8_t>(y * 255 / height);
        for (std::size_t x = 0; x < width + PERIOD; ++x) {
            if (x % PERIOD < barWidth) {
                canvas.put(x, y, 255, 255, 255);
            } else {
                // Colour depends on x only through x % PERIOD, so the picture joins up with itself
                // when the scroll wraps.
                canvas.put(x, y, 64, green, static_cast<std::uint8_t>(x % PERIOD));
            }
        }
    }
}

// Two formats other than ARGB count as equal, since both are painted in BGRA order.
bool TestPattern::fits(std::size_t width, std::size_t height, OSType pixelFormat) const
{
    return width == m_width && height == m_height && IsArgb(pixelFormat) == IsArgb(m_pixelFormat);
}

void TestPattern::paint(std::uint8_t* base, std::size_t bytesPerRow, std::uint64_t frameIndex) const
{
    if (!base || m_width == 0 || m_height == 0 || bytesPerRow < m_width * 4) {
        return;
    }
    // Frame 33 gives 264 % 256 = 8, the same shift as frame 1. The largest shift is 248, so the
    // window stays within the extra PERIOD columns.
    const std::size_t scroll = (frameIndex * STEP) % PERIOD;
    const std::uint8_t* source = m_canvas.data() + scroll * 4;
    for (std::size_t y = 0; y < m_height; ++y) {
        // Copies only the visible pixels; padding at the end of the caller's rows is left as it
        // was.
        std::memcpy(base + y * bytesPerRow, source + y * m_canvasBytesPerRow, m_width * 4);
    }

    const Writer out{base, m_width, m_height, bytesPerRow, IsArgb(m_pixelFormat)};
    const std::string number = std::to_string(frameIndex);
    const std::size_t scale = std::max<std::size_t>(2, m_height / 60);
    // Each digit takes 4 units, 3 plus a gap, with 1 more for the left margin. At height 480 the
    // scale is 8, so "12" gets a black box of 72 by 56 pixels.
    out.fill(0, 0, (number.size() * 4 + 1) * scale, 7 * scale, 0);
    for (std::size_t i = 0; i < number.size(); ++i) {
        const auto& glyph = Digits[static_cast<std::size_t>(number[i] - '0')];
        for (std::size_t row = 0; row < 5; ++row) {
            for (std::size_t column = 0; column < 3; ++column) {
                // The mask runs 4, 2, 1 from left to right, so a row value of 6 lights the left
                // two columns.
                if (glyph[row] & (4 >> column)) {
                    const std::size_t left = (1 + i * 4 + column) * scale;
                    const std::size_t top = (1 + row) * scale;
                    out.fill(left, top, left + scale, top + scale, 255);
                }
            }
        }
    }
}

} // namespace KorosPlatform
