#pragma once

#include "backend/DeviceSelection.h"
#include "base/CommonOptions.h"

#include <optional>
#include <string>

namespace KorosCapture {

struct SnapshotOptions {
    // DEVICE[:INDEX].
    std::string video;
    // Chooses the setting when `video` names none.
    std::optional<FrameSize> size;
    std::string outputFile;
    bool force = false;
};

// `snapshot`: the first delivered frame of a video device as a PNG file.
int RunSnapshotCommand(const CommonOptions& options, const SnapshotOptions& snapshot);

} // namespace KorosCapture
