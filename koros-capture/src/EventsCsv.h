#pragma once

#include "CaptureEvent.h"

#include <string>
#include <vector>

namespace KorosCapture {

// events.csv: a header line "kind,timestamp_us,duration_us,bytes", then one row per event; an unknown
// duration is an empty field.
std::string FormatEventsCsv(const std::vector<CaptureEvent>& events);

} // namespace KorosCapture
