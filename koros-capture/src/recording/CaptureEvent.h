#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace KorosCapture {

// One row of events.csv. Frames and audio buffers carry their captured time stamps; skipped frames and
// decode errors carry none of their own and are stamped with the capture clock when they arrive.
struct CaptureEvent {
    enum class Kind {
        Frame,
        Skipped,
        DecodeError,
        Audio,
    };

    Kind kind = Kind::Frame;
    std::int64_t timestampUs = 0;
    std::optional<std::int64_t> durationUs;
    std::uint64_t bytes = 0;

    // "frame", "skipped", "decode_error", "audio".
    static std::string KindName(Kind kind);
};

} // namespace KorosCapture
