#pragma once

#include "backend/CaptureBackend.h"
#include "base/InterruptSignal.h"
#include "cli/RecordingPlan.h"
#include "recording/OutputFiles.h"
#include "recording/RecordingWriter.h"
#include "report/RecordingReport.h"

#include <cstddef>
#include <string>

namespace KorosCapture {

// What a recording leaves once its session stopped and its file got its end (or could not).
struct CapturedRecording {
    // The plan's report with what the capture itself says: why and when it stopped, the events, the
    // drops, the runtime errors and the problems seen while it ran.
    RecordingReport report;
    RecordingNames names;
    RecordingWriter::Outcome outcome;
    // Why writing stopped, the first of the progress files and the recording; empty when it did not.
    std::string writeFailure;
    // How many of report.events events.csv.part holds already.
    std::size_t eventsWritten = 0;
};

// Runs the plan's session until the duration is over, the user interrupts, the session stops or
// fails, or writing fails; writes the recording and the progress files (events.csv.part,
// summary.json.part) into `files` meanwhile and shows the status line. Raises CommandFailure when the
// session does not start. `interrupt` is the caller's so that a signal after the capture still finds
// the files being finished rather than ending the program. `quiet`: no progress on stderr.
CapturedRecording CaptureRecording(const CaptureBackend& backend, const RecordingPlan& plan, OutputFiles& files,
                                   const InterruptSignal& interrupt, bool quiet);

} // namespace KorosCapture
