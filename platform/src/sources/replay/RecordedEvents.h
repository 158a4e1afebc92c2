#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace KorosPlatform::Replay {

// One row of a recording's events.csv that the replay plays back.
struct RecordedEvent {
    enum class Kind { Frame, Skipped, DecodeError, Audio };
    Kind kind = Kind::Frame;
    std::int64_t timestampUs = 0;
    std::optional<std::int64_t> durationUs;
    std::uint64_t bytes = 0;
    // A frame whose pixels are in the recording: not one the recorder's queue dropped.
    bool inFile = true;
};

// The rows of events.csv in their order, `dropped` rows folded into the frame they follow. A last row
// without its line end (the file of a killed recording, cut mid-row) is left out. Raises ReplayError
// naming the line for any other row it cannot read, and for a missing or unknown header.
std::vector<RecordedEvent> ReadRecordedEvents(std::string_view text);

} // namespace KorosPlatform::Replay
