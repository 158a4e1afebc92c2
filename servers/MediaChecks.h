#pragma once

#include "ServerSandbox.h"

#include <filesystem>
#include <optional>

namespace KorosServers {

// What FFmpeg's own tools find in a recording: independent of our writer and of the summary.
struct VideoFacts {
    long frames = 0;
    double seconds = 0;
    int width = 0;
    int height = 0;
};

struct AudioFacts {
    double seconds = 0;
    // From the zero crossings of the first channel.
    double frequency = 0;
    // Largest absolute sample, 0..32768.
    int peak = 0;
};

// Null (with a test failure saying why) when ffprobe cannot read the file's first video stream.
std::optional<VideoFacts> ProbeVideo(const ServerSandbox& sandbox, const std::filesystem::path& file);
// Null when ffmpeg cannot decode the file's first audio stream.
std::optional<AudioFacts> DecodeAudio(const ServerSandbox& sandbox, const std::filesystem::path& file);

// The sample rate and channel count ffprobe reads from the file's first audio stream.
struct AudioFormatFacts {
    int sampleRate = 0;
    int channels = 0;
};
std::optional<AudioFormatFacts> ProbeAudioFormat(const ServerSandbox& sandbox, const std::filesystem::path& file);

} // namespace KorosServers
