#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KorosCapture {

// The video encodings a recording can use. The table calls no FFmpeg function (the commands that do not
// record are linked without FFmpeg); choosing and opening an encoder is VideoEncoding.h's.
enum class VideoCodec {
    // Not an encoding: ffv1 where the cores keep up with the frame size and rate, lossless H.264 otherwise.
    Automatic,
    Ffv1,
    H264Lossless,
    H264,
    RawVideo,
};

inline constexpr VideoCodec DEFAULT_VIDEO_CODEC = VideoCodec::Automatic;

struct EncoderTuning {
    std::string description;
    // Options of the encoder's own (AVCodecContext::priv_data), by name, set when it is opened.
    std::vector<std::pair<std::string, std::string>> encoderOptions;
};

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
    // Sets the encoder's fields before it is opened, for a process that may use `cores` processors, and
    // gives the encoder's own options and what it chose ("4 slices, 4 threads").
    EncoderTuning (*tune)(AVCodecContext& encoder, int cores);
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
