#include "cli/RecordCommand.h"

#include "backend/LoadedBackend.h"
#include "base/InterruptSignal.h"
#include "cli/ProgramLog.h"
#include "cli/RecordingCapture.h"
#include "cli/RecordingPlan.h"
#include "cli/RecordingResults.h"
#include "base/TextEscape.h"
#include "recording/OutputFiles.h"
#include "recording/RecordingFileNames.h"

#include <cstdio>
#include <exception>
#include <filesystem>

namespace KorosCapture {

namespace {

// The recording's log file while `record` runs. A recording that fails without keeping a file leaves no
// log either.
class RecordingLogFile {
public:
    RecordingLogFile(ProgramLog* log, const OutputFiles& files, const RecordingNames& names)
        : m_log(log)
        , m_files(files)
        , m_names(names)
        , m_exceptions(std::uncaught_exceptions())
    {
        if (m_log != nullptr) {
            m_log->KeepIn(m_files.Directory() / m_names.log);
        }
    }

    ~RecordingLogFile()
    {
        if (m_log == nullptr) {
            return;
        }
        m_log->StopKeeping();
        std::error_code ignored;
        if (std::uncaught_exceptions() > m_exceptions &&
            !std::filesystem::exists(m_files.FinalPath(m_names.recording), ignored) &&
            !std::filesystem::exists(m_files.FinalPath(m_names.summary), ignored)) {
            std::filesystem::remove(m_files.Directory() / m_names.log, ignored);
        }
    }

    RecordingLogFile(const RecordingLogFile&) = delete;
    RecordingLogFile& operator=(const RecordingLogFile&) = delete;

private:
    ProgramLog* const m_log;
    const OutputFiles& m_files;
    const RecordingNames& m_names;
    const int m_exceptions;
};

} // namespace

int RunRecordCommand(const CommonOptions& options, const RecordOptions& record)
{
    const LoadedBackend loaded(options);
    const RecordingPlan plan = PlanRecording(loaded.Catalog(), record);
    OutputFiles files(record.outputDirectory, plan.names.Files(), record.force,
                      OutputFiles::Access::Exclusive,
                      "'koros-capture recover " + EscapeForTerminal(record.outputDirectory) +
                          "' makes whole files of that recording");
    const RecordingLogFile log(options.log, files, plan.names);
    if (!options.quiet) {
        for (const std::string& note : plan.notes) {
            std::fprintf(stderr, "koros-capture: %s\n", EscapeForTerminal(note).c_str());
        }
    }
    const InterruptSignal interrupt;
    ReportRecording(CaptureRecording(loaded.Backend(), plan, files, interrupt, options.quiet), files, options);
    return 0;
}

} // namespace KorosCapture
