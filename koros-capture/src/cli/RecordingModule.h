#pragma once

#include "base/CommonOptions.h"
#include "cli/RecordCommand.h"
#include "cli/SnapshotCommand.h"
#include "cli/PreviewCommand.h"

#include <filesystem>

namespace KorosCapture {

// The commands that encode or remux (the preview encodes JPEG), which alone need FFmpeg: they live in a module of their own
// (koros-capture-recording.so) that the program loads only when one of them runs, so that the other
// commands start without mapping FFmpeg and the libraries it pulls in.
struct RecordingCommands {
    int (*record)(const CommonOptions& options, const RecordOptions& record);
    int (*snapshot)(const CommonOptions& options, const SnapshotOptions& snapshot);
    int (*recover)(const CommonOptions& options, const std::filesystem::path& directory);
    int (*preview)(const CommonOptions& options, const PreviewOptions& preview);
};

// The module's one exported function, `extern "C"`: its commands, valid while it stays loaded.
using RecordingCommandsEntry = const RecordingCommands* (*)();
inline constexpr const char* RECORDING_COMMANDS_ENTRY = "KorosCaptureRecordingCommands";

} // namespace KorosCapture
