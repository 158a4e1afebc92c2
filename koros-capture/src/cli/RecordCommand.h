#pragma once

#include "backend/DeviceSelection.h"
#include "base/CommonOptions.h"
#include "base/FrameRateText.h"
#include "recording/VideoCodec.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace KorosCapture {

struct RecordOptions {
    // DEVICE[:INDEX] arguments; with neither, the first camera and the first microphone.
    std::optional<std::string> video;
    std::optional<std::string> audio;
    std::optional<FrameRate> frameRate;
    // --fps as written, for naming it.
    std::string frameRateText;
    // Chooses the video setting when --video names none.
    std::optional<FrameSize> size;
    // Neither: until interrupted.
    std::optional<std::chrono::microseconds> duration;
    std::optional<std::int64_t> frames;
    // With neither --video nor --audio: leave out that kind's default device.
    bool noVideo = false;
    bool noAudio = false;
    // The folder the files go into, and with --output the recording's own name in it.
    std::string outputDirectory;
    std::optional<std::string> outputName;
    VideoCodec codec = DEFAULT_VIDEO_CODEC;
    bool force = false;
};

// `record`: captures for the duration (or until interrupted) into DIR/capture.mkv, events.csv,
// summary.json and report.html.
int RunRecordCommand(const CommonOptions& options, const RecordOptions& record);

} // namespace KorosCapture
