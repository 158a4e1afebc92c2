#include "cli/RecordCommand.h"

#include "backend/LoadedBackend.h"
#include "cli/InterruptSignal.h"
#include "cli/RecordingCapture.h"
#include "cli/RecordingPlan.h"
#include "cli/RecordingResults.h"
#include "cli/TextEscape.h"
#include "recording/OutputFiles.h"
#include "recording/RecordingFileNames.h"

namespace KorosCapture {

int RunRecordCommand(const CommonOptions& options, const RecordOptions& record)
{
    const LoadedBackend loaded(options);
    const RecordingPlan plan = PlanRecording(loaded.Catalog(), record);
    OutputFiles files(record.outputDirectory, {RECORDING, EVENTS, SUMMARY, REPORT}, record.force,
                      OutputFiles::Access::Exclusive,
                      "'koros-capture recover " + EscapeForTerminal(record.outputDirectory) +
                          "' makes whole files of that recording");
    const InterruptSignal interrupt;
    ReportRecording(CaptureRecording(loaded.Backend(), plan, files, interrupt), files, options.json);
    return 0;
}

} // namespace KorosCapture
