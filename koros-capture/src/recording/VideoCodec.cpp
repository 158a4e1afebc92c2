#include "recording/VideoCodec.h"

#include <array>
#include <stdexcept>

namespace KorosCapture {

namespace {

// ffv1 cuts a frame into a grid of v x h slices with v <= h < 2v; the smallest such count that gives every
// processor a slice, within what a frame can usefully be cut into.
int Ffv1Slices(int cores)
{
    for (const int slices : {4, 6, 9, 12, 16, 20, 24}) {
        if (slices >= cores) {
            return slices;
        }
    }
    return 24;
}

EncoderTuning TuneFfv1(AVCodecContext& encoder, int cores)
{
    // Version 3 with slices lets the encoder run one thread per processor.
    encoder.level = 3;
    encoder.slices = Ffv1Slices(cores);
    encoder.thread_count = cores;
    encoder.thread_type = FF_THREAD_SLICE;
    return {"level 3, " + std::to_string(encoder.slices) + " slices, " + std::to_string(cores) + " threads", {}};
}

EncoderTuning TuneH264Lossless(AVCodecContext& encoder, int cores)
{
    encoder.max_b_frames = 0;
    encoder.gop_size = 60;
    encoder.thread_count = cores;
    // x264 otherwise keeps a buffer of frames for its lookahead thread, which ultrafast does not use:
    // about 200 MB of 4K frames held for nothing.
    return {"qp 0 (lossless), preset ultrafast, sync-lookahead 0, " + std::to_string(cores) + " threads",
            {{"preset", "ultrafast"}, {"qp", "0"}, {"x264-params", "sync-lookahead=0"}}};
}

EncoderTuning TuneH264(AVCodecContext& encoder, int)
{
    encoder.max_b_frames = 0;
    encoder.gop_size = 60;
    return {"preset veryfast, tune zerolatency", {{"preset", "veryfast"}, {"tune", "zerolatency"}}};
}

EncoderTuning KeepAsIs(AVCodecContext&, int)
{
    return {};
}

const std::array<VideoCodecEntry, 5>& Table()
{
    // BGR0 first where the encoder takes it: the captured BGRA plane is then encoded without a copy.
    static const std::array<VideoCodecEntry, 5> table = {{
        {VideoCodec::Automatic, "auto", "ffv1 where the processors keep up, else h264-lossless", "",
         AV_CODEC_ID_NONE, {}, false, false, KeepAsIs},
        {VideoCodec::Ffv1, "ffv1", "lossless", "", AV_CODEC_ID_FFV1,
         {AV_PIX_FMT_BGR0, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P}, false, false, TuneFfv1},
        {VideoCodec::H264Lossless, "h264-lossless", "lossless, fast", "libx264rgb", AV_CODEC_ID_H264,
         {AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV444P}, false, false, TuneH264Lossless},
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
