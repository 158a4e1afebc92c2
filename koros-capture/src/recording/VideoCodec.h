#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace KorosCapture {

// The video encodings a recording can use.
enum class VideoCodec {
    Ffv1,
    H264,
    RawVideo,
};

inline constexpr VideoCodec DEFAULT_VIDEO_CODEC = VideoCodec::Ffv1;

// Everything the program knows about one encoding: the command line, its help and the writer all read
// this table, so a new codec is one entry here.
struct VideoCodecEntry {
    VideoCodec codec;
    std::string_view name;      // on the command line and in summary.json
    std::string_view character; // in the help text, e.g. "lossless"
    // An encoder looked for by name before the codec's default one (hardware encoders are listed by
    // FFmpeg too but rarely usable); empty for none.
    std::string_view preferredEncoder;
    AVCodecID id;
    // Pixel formats that keep the captured BGRA best, in order of preference: the first the encoder
    // offers is used; the first of all when the encoder lists none.
    std::vector<AVPixelFormat> pixelFormats;
    bool needsEvenFrameSize;
    // Matroska has no native form for it; its compatibility mode stores the pixels unchanged.
    bool needsCompatibilityMode;
    // Encoder options set before it is opened.
    void (*tune)(AVCodecContext& encoder);
};

std::span<const VideoCodecEntry> VideoCodecs();
const VideoCodecEntry& VideoCodecInfo(VideoCodec codec);

// Whether a track of this codec, as written by the table's entry for it, needs Matroska's compatibility
// mode (when a recording is remuxed).
bool NeedsCompatibilityMode(AVCodecID id);

std::optional<VideoCodec> ParseVideoCodec(std::string_view name);
std::string VideoCodecName(VideoCodec codec);
// Every codec but `except`, each as `describe` says (its name by default), joined with `separator`, the
// last pair with `last`: "ffv1, h264 or rawvideo".
std::string VideoCodecNames(std::string_view separator, std::string_view last,
                            std::optional<VideoCodec> except = std::nullopt,
                            const std::function<std::string(const VideoCodecEntry&)>& describe = {});

} // namespace KorosCapture
