/*
 * Turns the text of a recording's events.csv into the list of events to play back. The header is
 * matched first, then the rows are taken one at a time: split at commas, their numbers parsed,
 * their kind mapped. A dropped row adds no event of its own but searches back through those
 * already read to mark a frame as missing from the file, so the rows have to be handled in order.
 * Input it refuses is raised as ReplayError.
 */
#include "RecordedEvents.h"

#include "RecordingDescription.h"

#include <charconv>
#include <string>

namespace KorosPlatform::Replay {

namespace {

// Keeps empty fields, so an empty duration still holds its place: "frame,40,,7" gives four fields,
// the third empty. The views point into the caller's text and last no longer than it does.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const auto comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

// The whole text must be the number: from_chars stops at the first character it cannot use, so
// "12x" leaves its pointer short of the end and is refused, as is a blank before the digits.
template <class Number> bool ParseNumber(std::string_view text, Number& number)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

} // namespace

std::vector<RecordedEvent> ReadRecordedEvents(std::string_view text)
{
    const auto headerEnd = text.find('\n');
    const std::string_view header = text.substr(0, headerEnd);
    // Files written before rows carried their arrival have no arrival_us; the replay needs none.
    if (headerEnd == std::string_view::npos || (header != "kind,timestamp_us,duration_us,bytes" &&
                                                header != "kind,timestamp_us,duration_us,bytes,arrival_us")) {
        throw ReplayError("events.csv does not begin with the header kind,timestamp_us,duration_us,bytes[,arrival_us]");
    }
    std::vector<RecordedEvent> events;
    std::size_t start = headerEnd + 1;
    int lineNumber = 1;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            break;
        }
        ++lineNumber;
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const std::vector<std::string_view> fields = Fields(line);
        const auto refuse = [lineNumber](const std::string& what) {
            throw ReplayError("events.csv line " + std::to_string(lineNumber) + ": " + what);
        };
        if (fields.size() < 4) {
            refuse("fewer than 4 fields");
        }
        RecordedEvent event;
        if (!ParseNumber(fields[1], event.timestampUs)) {
            refuse("the time stamp is not a whole number");
        }
        if (!fields[2].empty()) {
            std::int64_t duration = 0;
            if (!ParseNumber(fields[2], duration) || duration < 0) {
                refuse("the duration is not empty nor a whole number of at least 0");
            }
            event.durationUs = duration;
        }
        if (!ParseNumber(fields[3], event.bytes)) {
            refuse("the byte count is not a whole number");
        }
        const std::string_view kind = fields[0];
        if (kind == "frame") {
            event.kind = RecordedEvent::Kind::Frame;
        } else if (kind == "skipped") {
            event.kind = RecordedEvent::Kind::Skipped;
        } else if (kind == "decode_error") {
            event.kind = RecordedEvent::Kind::DecodeError;
        } else if (kind == "audio") {
            event.kind = RecordedEvent::Kind::Audio;
        } else if (kind == "dropped") {
            // The frame it follows (the last with its stamp) did not reach the file.
            for (auto earlier = events.rbegin(); earlier != events.rend(); ++earlier) {
                // Going from newest to oldest and passing over frames already marked, two dropped
                // rows with one stamp mark two different frames. A dropped row that matches no
                // frame has no effect.
                if (earlier->kind == RecordedEvent::Kind::Frame && earlier->inFile &&
                    earlier->timestampUs == event.timestampUs) {
                    earlier->inFile = false;
                    break;
                }
            }
            continue;
        } else {
            refuse("unknown kind \"" + std::string(kind) + "\"");
        }
        events.push_back(event);
    }
    return events;
}

} // namespace KorosPlatform::Replay
