/*
 * Turns a capture event's kind into a fixed lower-case word; a value the switch does not list
 * gives "unknown".
 */
#include "recording/CaptureEvent.h"

namespace KorosCapture {

std::string CaptureEvent::KindName(Kind kind)
{
    switch (kind) {
    case Kind::Frame:
        return "frame";
    case Kind::Skipped:
        return "skipped";
    case Kind::DecodeError:
        return "decode_error";
    case Kind::Audio:
        return "audio";
    case Kind::Dropped:
        return "dropped";
    }
    return "unknown";
}

} // namespace KorosCapture
