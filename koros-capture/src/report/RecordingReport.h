#pragma once

#include "recording/CaptureEvent.h"
#include "report/CaptureStatistics.h"
#include "report/StopReason.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KorosCapture {

// Everything the summary and the report of one recording say.
struct RecordingReport {
    struct Track {
        std::string deviceId;
        std::string deviceName;
        std::size_t settingIndex = 0;
        std::string settingName;
        // Video.
        std::string frameRate;
        std::string codec;
        int width = 0;
        int height = 0;
        // Audio.
        int sampleRate = 0;
        int channels = 0;
        // Video: the encoder's settings and why this codec was used.
        std::string codecSettings;
        std::string codecReason;
    };

    // The names of the recording's files in its folder.
    struct Files {
        std::string recording = "capture.mkv";
        std::string events = "events.csv";
        std::string summary = "summary.json";
        std::string report = "report.html";
    };

    std::optional<Track> video;
    std::optional<Track> audio;
    Files files;
    std::int64_t runStartUs = 0;
    // Wall-clock time the session started, ISO 8601 in UTC; empty when unknown.
    std::string startedAt;
    // The machine it ran on; empty when unknown.
    std::string hostName;
    // What the command line asked for; neither when the recording runs until it is stopped.
    std::optional<double> requestedSeconds;
    std::optional<std::int64_t> requestedFrames;
    // From the session's start to its stop.
    double recordedSeconds = 0;
    StopReason stoppedBy = StopReason::Recording;
    std::int64_t runtimeErrors = 0;
    // The first error the back end logged, which says why a runtime error happened.
    std::optional<std::string> runtimeErrorReason;
    bool recovered = false;
    CaptureStatistics statistics;
    std::vector<CaptureEvent> events;

    std::int64_t videoFramesWritten = 0;
    std::int64_t audioBuffersWritten = 0;
    // The size of capture.mkv and the time its packets span.
    std::uint64_t recordingBytes = 0;
    double recordingSeconds = 0;
    std::int64_t videoFramesRetimed = 0;
    std::int64_t videoRejected = 0;
    std::int64_t audioRejected = 0;
    // Media that arrived while the encoder was behind and its queue full.
    std::int64_t videoDropped = 0;
    std::int64_t audioDropped = 0;
    // Problems worth a line in the summary, in the order they happened.
    std::vector<std::string> problems;
};

} // namespace KorosCapture
