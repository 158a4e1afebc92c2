#pragma once

#include "backend/DeviceSelection.h"
#include "base/CommonOptions.h"
#include "base/FrameRateText.h"
#include "preview/ListenAddress.h"

#include <optional>
#include <string>

namespace KorosCapture {

struct PreviewOptions {
    // DEVICE[:INDEX]; without it the video device `devices` marks.
    std::optional<std::string> video;
    std::optional<FrameSize> size;
    std::optional<FrameRate> frameRate;
    // --fps as written, for naming it.
    std::string frameRateText;
    ListenAddress listen = *ListenAddress::Parse(DEFAULT_LISTEN_ADDRESS);
};

// `preview`: serves the live picture of a video device, its numbers and a frame-interval chart as a web
// page until interrupted.
int RunPreviewCommand(const CommonOptions& options, const PreviewOptions& preview);

} // namespace KorosCapture
