/*
 * Picks the encoding for a recording and describes its settings. An explicit request is kept; the
 * automatic choice estimates the processors ffv1 would need from the pixel rate and compares that
 * with a share of those available. Both paths get the settings text by running the codec table's
 * tuning on a throwaway context.
 */
#include "recording/VideoEncoding.h"

#include "recording/FfmpegHandles.h"

#include <algorithm>
#include <cstdio>

#include <sched.h>

namespace KorosCapture {

namespace {

// Processor time per pixel, measured on a moving test pattern (bench/README.md, "Choosing the encoding"):
// the automatic choice keeps ffv1 only where it needs at most CORE_SHARE of the processors, leaving the
// rest to capture and to content busier than the pattern.
constexpr double FFV1_SECONDS_PER_PIXEL = 31e-9;
constexpr double CORE_SHARE = 0.6;

std::string FormatCores(double cores)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", cores);
    return text;
}

} // namespace

const AVCodec* FindEncoder(const VideoCodecEntry& codec)
{
    if (!codec.preferredEncoder.empty()) {
        // The name is copied into a std::string because a string_view need not end in a null,
        // which the C function relies on.
        if (const AVCodec* preferred = avcodec_find_encoder_by_name(std::string(codec.preferredEncoder).c_str())) {
            return preferred;
        }
    }
    return avcodec_find_encoder(codec.id);
}

int UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return std::max(1, CPU_COUNT(&set));
}

VideoEncoding ChooseVideoEncoding(VideoCodec asked, int width, int height, double framesPerSecond, int cores)
{
    if (asked != VideoCodec::Automatic) {
        return {asked, EncoderSettings(asked, cores), "asked for"};
    }
    // 1920x1080 at 30 fps is 62,208,000 pixels a second, about 1.9 processors; of 4, 2.4 may be
    // used, so ffv1 stays. At 60 fps it needs about 3.9 and loses. The cast makes the whole
    // product floating point, so large sizes cannot overflow an int.
    const double ffv1Cores = static_cast<double>(width) * height * framesPerSecond * FFV1_SECONDS_PER_PIXEL;
    const std::string load = "ffv1 needs about " + FormatCores(ffv1Cores) + " of " + std::to_string(cores) +
                             " processors for " + std::to_string(width) + "x" + std::to_string(height) + " at " +
                             FormatCores(framesPerSecond) + " fps";
    const bool ffv1KeepsUp = ffv1Cores <= CORE_SHARE * cores;
    // Without an H.264 encoder ffv1 is used even when too slow, and the reason then gives just the
    // load.
    const VideoCodec codec = ffv1KeepsUp || FindEncoder(VideoCodecInfo(VideoCodec::H264Lossless)) == nullptr
                                 ? VideoCodec::Ffv1
                                 : VideoCodec::H264Lossless;
    return {codec, EncoderSettings(codec, cores),
            load + (codec == VideoCodec::Ffv1 ? "" : ", more than it can spare: lossless H.264 keeps up")};
}

std::string EncoderSettings(VideoCodec codec, int cores)
{
    const AVCodec* const encoder = FindEncoder(VideoCodecInfo(codec));
    if (encoder == nullptr) {
        return "";
    }
    // The context is never opened: tuning only fills in its fields, and the handle frees it on
    // return.
    const CodecContextHandle context(avcodec_alloc_context3(encoder));
    return context ? VideoCodecInfo(codec).tune(*context, cores).description : "";
}

} // namespace KorosCapture
