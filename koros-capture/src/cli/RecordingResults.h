#pragma once

#include "base/CommonOptions.h"
#include "cli/RecordingCapture.h"
#include "recording/OutputFiles.h"

namespace KorosCapture {

// Completes the report of a captured recording, gives its files their final names (summary.json,
// events.csv, report.html, and capture.mkv once it got its end) and prints the summary: as JSON with
// `json`, none when quiet. Raises CommandFailure when nothing reached the recording (then no file is kept), when writing
// failed (saying what was kept) and when the session failed or stopped by itself.
void ReportRecording(CapturedRecording captured, OutputFiles& files, const CommonOptions& options);

} // namespace KorosCapture
