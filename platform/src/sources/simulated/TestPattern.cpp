#include "TestPattern.h"

#include <algorithm>
#include <array>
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

struct Writer {
    std::uint8_t* base;
    std::size_t width;
    std::size_t height;
    std::size_t bytesPerRow;
    bool argb;

    void put(std::size_t x, std::size_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) const
    {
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
};

} // namespace

void TestPattern::paint(std::uint8_t* base, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                        OSType pixelFormat, std::uint64_t frameIndex)
{
    if (!base || width == 0 || height == 0 || bytesPerRow < width * 4) {
        return;
    }
    const Writer out{base, width, height, bytesPerRow, pixelFormat == kCVPixelFormatType_32ARGB};
    const auto shift = static_cast<std::size_t>(frameIndex);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            out.put(x, y, 64, static_cast<std::uint8_t>(y * 255 / height), static_cast<std::uint8_t>(x + shift));
        }
    }

    const std::size_t barWidth = std::max<std::size_t>(4, width / 32);
    const std::size_t barX = (shift * 8) % width;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = barX; x < std::min(width, barX + barWidth); ++x) {
            out.put(x, y, 255, 255, 255);
        }
    }

    const std::string number = std::to_string(frameIndex);
    const std::size_t scale = std::max<std::size_t>(2, height / 60);
    const std::size_t boxWidth = (number.size() * 4 + 1) * scale;
    const std::size_t boxHeight = 7 * scale;
    for (std::size_t y = 0; y < boxHeight; ++y) {
        for (std::size_t x = 0; x < boxWidth; ++x) {
            out.put(x, y, 0, 0, 0);
        }
    }
    for (std::size_t i = 0; i < number.size(); ++i) {
        const auto& glyph = Digits[static_cast<std::size_t>(number[i] - '0')];
        for (std::size_t row = 0; row < 5; ++row) {
            for (std::size_t column = 0; column < 3; ++column) {
                if (!(glyph[row] & (4 >> column))) {
                    continue;
                }
                for (std::size_t dy = 0; dy < scale; ++dy) {
                    for (std::size_t dx = 0; dx < scale; ++dx) {
                        out.put((1 + i * 4 + column) * scale + dx, (1 + row) * scale + dy, 255, 255, 255);
                    }
                }
            }
        }
    }
}

} // namespace KorosPlatform
