#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace KorosCapture::Testing {

// What a media file holds, read back with FFmpeg's own demuxer and decoders.
struct MediaContents {
    struct Stream {
        std::string codec;
        std::string kind;
        int width = 0;
        int height = 0;
        int sampleRate = 0;
        int channels = 0;
        std::vector<std::int64_t> ptsMs;
        std::vector<std::int64_t> durationsMs;
        std::int64_t samples = 0;
    };
    std::vector<Stream> streams;
    // The first decoded video picture as RGB24, row after row.
    std::vector<unsigned char> firstPictureRgb;
    int pictureWidth = 0;
    int pictureHeight = 0;

    std::array<unsigned char, 3> Rgb(int x, int y) const;
};

// Fails the current test (and returns what it has) when the file cannot be read.
MediaContents ReadMedia(const std::string& path, bool decodeFirstPicture);

// A PNG file's pixels as RGB24.
MediaContents DecodePng(const std::vector<unsigned char>& png);

} // namespace KorosCapture::Testing
