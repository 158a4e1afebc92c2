#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace KorosPlatform::Replay {

// How recordings are played: KOROS_REPLAY_OPTIONS, items separated by ',': `loop` (start again after the
// end), `speed=<factor>` (1 by default; 2 plays twice as fast) or `speed=max` (each frame and audio buffer
// as soon as the consumer has taken the one before), `start=<seconds>` (skip that much of the beginning).
struct ReplayOptions {
    bool loop = false;
    // 0 for as fast as the consumer takes it.
    double speed = 1;
    double startSeconds = 0;
};

// Raises ReplayError for an unknown item or value.
ReplayOptions ParseReplayOptions(std::string_view text);

// KOROS_REPLAY: the recordings' folders (or their devices.json files), separated by ';'; empty items
// are ignored.
std::vector<std::string> SplitReplayList(std::string_view text);

} // namespace KorosPlatform::Replay
