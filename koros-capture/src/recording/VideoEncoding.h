#pragma once

#include "recording/VideoCodec.h"

#include <string>

namespace KorosCapture {

// The encoding a recording uses, with its settings and why it was chosen (for the summary).
struct VideoEncoding {
    VideoCodec codec;
    std::string settings;
    std::string reason;
};

// Resolves VideoCodec::Automatic for frames of this size and rate on `cores` processors; any other codec
// is kept as asked.
VideoEncoding ChooseVideoEncoding(VideoCodec asked, int width, int height, double framesPerSecond, int cores);

// The processors this process may run on (its affinity, as taskset sets it), at least 1.
int UsableCores();

// The FFmpeg encoder of the entry: its preferred one when this FFmpeg has it, else the codec's default;
// null when there is neither.
const AVCodec* FindEncoder(const VideoCodecEntry& codec);

// What the entry sets on an encoder for `cores` processors, from a context of its own; empty when this
// FFmpeg has no encoder for it.
std::string EncoderSettings(VideoCodec codec, int cores);

} // namespace KorosCapture
