#include "recording/VideoCodec.h"

namespace KorosCapture {

std::optional<VideoCodec> ParseVideoCodec(std::string_view name)
{
    if (name == "ffv1") {
        return VideoCodec::Ffv1;
    }
    if (name == "h264") {
        return VideoCodec::H264;
    }
    if (name == "rawvideo") {
        return VideoCodec::RawVideo;
    }
    return std::nullopt;
}

std::string VideoCodecName(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::Ffv1:
        return "ffv1";
    case VideoCodec::H264:
        return "h264";
    case VideoCodec::RawVideo:
        return "rawvideo";
    }
    return "unknown";
}

} // namespace KorosCapture
