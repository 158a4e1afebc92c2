/*
 * Turns captured events into CSV text, in the order given.
 */
#include "EventsCsv.h"

namespace KorosCapture {

std::string FormatEventsCsv(const std::vector<CaptureEvent>& events)
{
    std::string csv = "kind,timestamp_us,duration_us,bytes\n";
    // 40 bytes a row is an estimate that saves reallocations; longer rows still fit because the
    // string grows.
    csv.reserve(csv.size() + events.size() * 40);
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
        csv += '\n';
    }
    return csv;
}

} // namespace KorosCapture
