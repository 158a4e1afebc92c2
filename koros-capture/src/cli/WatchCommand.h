#pragma once

#include "base/CommonOptions.h"

#include <chrono>
#include <optional>

namespace KorosCapture {

struct WatchOptions {
    // Until interrupted when absent.
    std::optional<std::chrono::microseconds> duration;
};

// `watch`: a line per device connection and disconnection until interrupted or the duration ends.
int RunWatchCommand(const CommonOptions& options, const WatchOptions& watch);

} // namespace KorosCapture
