/*
 * Writes capture events as CSV text and reads them back. Writing joins a fixed header with one
 * line per event; reading picks the column count from the header, then parses line by line and
 * keeps what came before the first bad row. The column order in FormatEventsCsvRows, both headers
 * and ParseRow must agree, since fields are matched by position.
 */
#include "report/EventsCsv.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace KorosCapture {

namespace {

template <class Number>
std::optional<Number> ParseNumber(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12x" stops at the x and fails, as do an overflow and a
    // minus sign for an unsigned type.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<CaptureEvent::Kind> ParseKind(std::string_view text)
{
    // A new kind must be listed here too, or its rows end the parse.
    for (const CaptureEvent::Kind kind : {CaptureEvent::Kind::Frame, CaptureEvent::Kind::Skipped,
                                          CaptureEvent::Kind::DecodeError, CaptureEvent::Kind::Audio,
                                          CaptureEvent::Kind::Dropped}) {
        if (text == CaptureEvent::KindName(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

// Written before rows carried their arrival; a killed recording of that time can still be recovered.
constexpr std::string_view HeaderWithoutArrival = "kind,timestamp_us,duration_us,bytes\n";

std::optional<CaptureEvent> ParseRow(std::string_view row, std::size_t columns)
{
    std::string_view fields[5];
    for (std::size_t i = 0; i < columns; ++i) {
        const std::size_t comma = row.find(',');
        // A comma must follow each field but the last, so a row with too few or too many columns
        // fails.
        if ((comma == std::string_view::npos) != (i + 1 == columns)) {
            return std::nullopt;
        }
        fields[i] = row.substr(0, comma);
        row = comma == std::string_view::npos ? std::string_view() : row.substr(comma + 1);
    }
    const std::optional<CaptureEvent::Kind> kind = ParseKind(fields[0]);
    const std::optional<std::int64_t> timestamp = ParseNumber<std::int64_t>(fields[1]);
    const std::optional<std::uint64_t> bytes = ParseNumber<std::uint64_t>(fields[3]);
    std::optional<std::int64_t> duration;
    std::optional<std::int64_t> arrival;
    // An empty field means unknown, while a filled one that is no number fails the row. In
    // four-column rows fields[4] was never set, so the arrival stays unknown.
    for (const auto& [field, value] : {std::pair{fields[2], &duration}, std::pair{fields[4], &arrival}}) {
        if (!field.empty()) {
            *value = ParseNumber<std::int64_t>(field);
            if (!*value) {
                return std::nullopt;
            }
        }
    }
    if (!kind || !timestamp || !bytes) {
        return std::nullopt;
    }
    return CaptureEvent{*kind, *timestamp, duration, *bytes, arrival};
}

} // namespace

std::string EventsCsvHeader()
{
    return "kind,timestamp_us,duration_us,bytes,arrival_us\n";
}

std::string FormatEventsCsvRows(const std::vector<CaptureEvent>& events)
{
    std::string csv;
    // A rough guess of the row length to save reallocations; longer rows still fit.
    csv.reserve(events.size() * 40);
    for (const CaptureEvent& event : events) {
        csv += CaptureEvent::KindName(event.kind);
        csv += ',';
        csv += std::to_string(event.timestampUs);
        csv += ',';
        if (event.durationUs) {
            csv += std::to_string(*event.durationUs);
        }
        csv += ',';
        csv += std::to_string(event.bytes);
        csv += ',';
        if (event.arrivalUs) {
            csv += std::to_string(*event.arrivalUs);
        }
        csv += '\n';
    }
    return csv;
}

std::string FormatEventsCsv(const std::vector<CaptureEvent>& events)
{
    return EventsCsvHeader() + FormatEventsCsvRows(events);
}

std::vector<CaptureEvent> ParseEventsCsv(const std::string& text)
{
    std::vector<CaptureEvent> events;
    const std::string header = EventsCsvHeader();
    std::size_t start = 0;
    std::size_t columns = 0;
    // Both headers include their line break, so neither is a prefix of the other.
    if (text.compare(0, header.size(), header) == 0) {
        start = header.size();
        columns = 5;
    } else if (std::string_view(text).substr(0, HeaderWithoutArrival.size()) == HeaderWithoutArrival) {
        start = HeaderWithoutArrival.size();
        columns = 4;
    } else {
        return events;
    }
    // Text after the last line break is not read: a number cut from 1234 to 12 would still look
    // whole.
    for (std::size_t end = text.find('\n', start); end != std::string::npos; end = text.find('\n', start)) {
        const std::optional<CaptureEvent> event = ParseRow(std::string_view(text).substr(start, end - start), columns);
        if (!event) {
            break;
        }
        events.push_back(*event);
        start = end + 1;
    }
    return events;
}

} // namespace KorosCapture
