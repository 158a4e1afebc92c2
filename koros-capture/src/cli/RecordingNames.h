#pragma once

#include "recording/RecordingFileNames.h"

#include <string>
#include <vector>

namespace KorosCapture {

// The names of the files one recording writes into its folder: capture.mkv, events.csv, ... with
// --out DIR; with --output NAME.mkv that file and the others beside it under its stem (NAME.events.csv).
struct RecordingNames {
    std::string recording = RECORDING;
    std::string events = EVENTS;
    std::string summary = SUMMARY;
    std::string report = REPORT;
    std::string devices = DEVICES;
    std::string log = "koros-capture.log";

    // `file` is the recording's own name, e.g. "take1.mkv".
    static RecordingNames Beside(const std::string& file);
    // Those OutputFiles writes, the log aside.
    std::vector<std::string> Files() const { return {recording, events, summary, report, devices}; }
};

} // namespace KorosCapture
