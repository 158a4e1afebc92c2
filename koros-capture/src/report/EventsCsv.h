#pragma once

#include "recording/CaptureEvent.h"

#include <cstddef>
#include <string>
#include <vector>

namespace KorosCapture {

// events.csv: a header line "kind,timestamp_us,duration_us,bytes,arrival_us", then one row per event; an
// unknown duration or arrival is an empty field.
std::string FormatEventsCsv(const std::vector<CaptureEvent>& events);
// The header line alone, and the rows alone: a recording streams the file as events arrive.
std::string EventsCsvHeader();
std::string FormatEventsCsvRows(const std::vector<CaptureEvent>& events);

// The events of a file written that way, up to its first line that is not a whole row (a recording that
// was killed may end in the middle of one).
std::vector<CaptureEvent> ParseEventsCsv(const std::string& text);

} // namespace KorosCapture
