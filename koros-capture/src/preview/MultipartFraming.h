#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace KorosCapture {

// The framing of a stream of JPEG pictures as one multipart/x-mixed-replace body, which browsers show as
// a moving picture and ffplay, ffmpeg and VLC read as MJPEG. Each part is PartHeader, the picture and
// PART_END, so every delimiter is CRLF "--" boundary, as RFC 2046 has it; each part also carries its
// length, for readers that do not scan for the boundary.
class MultipartFraming {
public:
    // Long enough (26 bytes) that a picture holds it, CRLF and dashes before it, only by negligible chance.
    static constexpr std::string_view BOUNDARY = "koros-preview-frame-7f3a9c";
    static constexpr std::string_view PART_END = "\r\n";

    static std::string ContentType();
    static std::string PartHeader(std::size_t pictureBytes);
};

} // namespace KorosCapture
