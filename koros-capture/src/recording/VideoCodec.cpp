#include "recording/VideoCodec.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <array>
#include <stdexcept>

namespace KorosCapture {

namespace {

void TuneFfv1(AVCodecContext& encoder)
{
    // Version 3 with slices lets the encoder use a few threads: large frames keep up in real time.
    encoder.level = 3;
    encoder.slices = 4;
    encoder.thread_count = 4;
    encoder.thread_type = FF_THREAD_SLICE;
}

void TuneH264(AVCodecContext& encoder)
{
    encoder.max_b_frames = 0;
    encoder.gop_size = 60;
    av_opt_set(encoder.priv_data, "preset", "veryfast", 0);
    av_opt_set(encoder.priv_data, "tune", "zerolatency", 0);
}

void KeepAsIs(AVCodecContext&) {}

const std::array<VideoCodecEntry, 3>& Table()
{
    static const std::array<VideoCodecEntry, 3> table = {{
        {VideoCodec::Ffv1, "ffv1", "lossless", "", AV_CODEC_ID_FFV1,
         {AV_PIX_FMT_BGR0, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P}, false, false, TuneFfv1},
        {VideoCodec::H264, "h264", "lossy, small", "libx264", AV_CODEC_ID_H264, {AV_PIX_FMT_YUV420P}, true, false,
         TuneH264},
        {VideoCodec::RawVideo, "rawvideo", "the captured pixels", "", AV_CODEC_ID_RAWVIDEO, {AV_PIX_FMT_BGRA}, false,
         true, KeepAsIs},
    }};
    return table;
}

} // namespace

std::span<const VideoCodecEntry> VideoCodecs()
{
    return Table();
}

const VideoCodecEntry& VideoCodecInfo(VideoCodec codec)
{
    for (const VideoCodecEntry& entry : Table()) {
        if (entry.codec == codec) {
            return entry;
        }
    }
    throw std::logic_error("a video codec without an entry in the codec table");
}

bool NeedsCompatibilityMode(AVCodecID id)
{
    for (const VideoCodecEntry& entry : Table()) {
        if (entry.id == id) {
            return entry.needsCompatibilityMode;
        }
    }
    return false;
}

std::optional<VideoCodec> ParseVideoCodec(std::string_view name)
{
    for (const VideoCodecEntry& entry : Table()) {
        if (entry.name == name) {
            return entry.codec;
        }
    }
    return std::nullopt;
}

std::string VideoCodecName(VideoCodec codec)
{
    return std::string(VideoCodecInfo(codec).name);
}

std::string VideoCodecNames(std::string_view separator, std::string_view last, std::optional<VideoCodec> except,
                            const std::function<std::string(const VideoCodecEntry&)>& describe)
{
    std::vector<std::string> names;
    for (const VideoCodecEntry& entry : Table()) {
        if (entry.codec != except) {
            names.push_back(describe ? describe(entry) : std::string(entry.name));
        }
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += i + 1 == names.size() ? last : separator;
        }
        text += names[i];
    }
    return text;
}

} // namespace KorosCapture
