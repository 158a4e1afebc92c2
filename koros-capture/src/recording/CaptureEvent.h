#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace KorosCapture {

// One row of events.csv. Frames and audio buffers carry their captured time stamps; skipped frames and
// decode errors carry none of their own and are stamped with the capture clock when they arrive. A frame
// the encoder queue had to drop is a Frame row followed by a Dropped row with the frame's stamp. Frames
// and audio buffers also carry the capture clock's reading when they arrived.
struct CaptureEvent {
    enum class Kind {
        Frame,
        Skipped,
        DecodeError,
        Audio,
        Dropped,
    };

    Kind kind = Kind::Frame;
    std::int64_t timestampUs = 0;
    std::optional<std::int64_t> durationUs;
    std::uint64_t bytes = 0;
    std::optional<std::int64_t> arrivalUs;

    // "frame", "skipped", "decode_error", "audio", "dropped".
    static std::string KindName(Kind kind);
};

} // namespace KorosCapture
