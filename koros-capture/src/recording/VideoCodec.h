#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace KorosCapture {

// The video encodings a recording can use.
enum class VideoCodec {
    Ffv1,
    H264,
    RawVideo,
};

// "ffv1", "h264" or "rawvideo".
std::optional<VideoCodec> ParseVideoCodec(std::string_view name);
std::string VideoCodecName(VideoCodec codec);

} // namespace KorosCapture
