#pragma once

#include "cli/CommonOptions.h"

#include <string>

namespace KorosCapture {

struct SnapshotOptions {
    // DEVICE[:INDEX].
    std::string video;
    std::string outputFile;
    bool force = false;
};

// `snapshot`: the first delivered frame of a video device as a PNG file.
int RunSnapshotCommand(const CommonOptions& options, const SnapshotOptions& snapshot);

} // namespace KorosCapture
