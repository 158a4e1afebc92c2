#pragma once

#include "base/JsonText.h"
#include "report/RecordingReport.h"

#include <nlohmann/json.hpp>

namespace KorosCapture {

// summary.json. Times are microseconds unless the key says seconds.
nlohmann::json BuildSummaryJson(const RecordingReport& report);
// Sets the keys of `summary` that the events and the written file decide (counts, audio seconds, first
// frame latency, frame intervals, written), leaving the others as they are.
void SetStatisticsJson(nlohmann::json& summary, const RecordingReport& report);

} // namespace KorosCapture
