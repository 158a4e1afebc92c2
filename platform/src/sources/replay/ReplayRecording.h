#pragma once

#include "RecordedEvents.h"
#include "RecordingDescription.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KorosPlatform::Replay {

// One recording checked and ready to play: its devices, its file, and its events on the recorded clock.
struct ReplayRecording {
    std::string folder;
    std::string recordingPath;
    RecordingDescription description;
    // Frames, skipped frames and decode errors; audio buffers. In recorded order.
    std::vector<RecordedEvent> videoEvents;
    std::vector<RecordedEvent> audioEvents;
    // Where the recorded timeline starts (the recording's run start when its summary says, else its first
    // event) and ends (after its last frame or audio buffer).
    std::int64_t originUs = 0;
    std::int64_t endUs = 0;
};

// The device that recorded that kind, or null.
const RecordedDevice* RecordingDevice(const RecordingDescription& description, RecordedFormat::Kind kind);

// `entry` is a recording's folder (holding one devices.json or NAME.devices.json) or its devices.json.
// Reads the description, the events and the file's streams and checks that they agree. Raises
// ReplayError saying what is missing, damaged or does not match.
ReplayRecording LoadReplayRecording(const std::string& entry);

} // namespace KorosPlatform::Replay
