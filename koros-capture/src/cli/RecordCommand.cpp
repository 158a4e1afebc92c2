/*
 * Carries out one recording: plans it, claims the output files, writes the devices file, then
 * captures and reports. A scope guard ties the program log to the recording's folder for that time
 * and cleans up when an exception leaves neither a recording nor a summary under its final name.
 * The guard keeps references to the files and the plan's names, so both are declared before it and
 * outlive it.
 */
#include "cli/RecordCommand.h"

#include "backend/LoadedBackend.h"
#include "base/InterruptSignal.h"
#include "base/ProgramLog.h"
#include "cli/RecordingCapture.h"
#include "cli/RecordingPlan.h"
#include "cli/RecordingResults.h"
#include "base/TextEscape.h"
#include "recording/OutputFiles.h"
#include "recording/RecordedDevices.h"
#include "recording/RecordingFileNames.h"
#include "base/JsonText.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>

namespace KorosCapture {

namespace {

// The recording's log file while `record` runs. A recording that fails without keeping a file leaves no
// log nor devices file either.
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
        // Without a program log the guard does nothing at all, so the devices file stays too.
        if (m_log == nullptr) {
            return;
        }
        // The log lets go of its file before the file may be removed below.
        m_log->StopKeeping();
        // The error_code overloads are needed because this can run during unwinding, where a
        // second exception leaving the destructor would end the program.
        std::error_code ignored;
        if (std::uncaught_exceptions() > m_exceptions &&
            !std::filesystem::exists(m_files.FinalPath(m_names.recording), ignored) &&
            !std::filesystem::exists(m_files.FinalPath(m_names.summary), ignored)) {
            std::filesystem::remove(m_files.Directory() / m_names.log, ignored);
            std::filesystem::remove(m_files.FinalPath(m_names.devices), ignored);
        }
    }

    // A copy would stop the log and run the cleanup a second time.
    RecordingLogFile(const RecordingLogFile&) = delete;
    RecordingLogFile& operator=(const RecordingLogFile&) = delete;

private:
    ProgramLog* const m_log;
    const OutputFiles& m_files;
    const RecordingNames& m_names;
    // Exceptions in flight at construction. A larger number in the destructor means that this
    // scope is being unwound, which holds even if the guard was made while another exception was
    // active.
    const int m_exceptions;
};

// The plan's devices, a device that records both kinds once.
std::vector<RecordedDevice> RecordedDevicesOf(const RecordingPlan& plan)
{
    std::vector<RecordedDevice> devices;
    const auto add = [&devices](const RecordingPlan::Unit& unit, bool video) {
        if (unit.device == nullptr) {
            return;
        }
        // Devices are matched by pointer, not by id: one device used with video setting 2 and
        // audio setting 0 becomes one entry holding both.
        auto found = std::find_if(devices.begin(), devices.end(),
                                  [&unit](const RecordedDevice& device) { return device.device == unit.device; });
        if (found == devices.end()) {
            // insert returns the new element's position, so found stays valid even if the vector
            // had to reallocate.
            found = devices.insert(devices.end(), RecordedDevice{unit.device, std::nullopt, std::nullopt});
        }
        (video ? found->videoSetting : found->audioSetting) = unit.setting->index;
    };
    add(plan.video, true);
    add(plan.audio, false);
    return devices;
}

} // namespace

int RunRecordCommand(const CommonOptions& options, const RecordOptions& record)
{
    const LoadedBackend loaded(options);
    const RecordingPlan plan = PlanRecording(loaded.Catalog(), record);
    // The directory is escaped inside the hint because that text is meant for the terminal.
    OutputFiles files(record.outputDirectory, plan.names.Files(), record.force,
                      OutputFiles::Access::Exclusive,
                      "'koros-capture recover " + EscapeForTerminal(record.outputDirectory) +
                          "' makes whole files of that recording");
    const RecordingLogFile log(options.log, files, plan.names);
    // Written first and whole, so that a killed recording has it too.
    files.WriteFile(plan.names.devices,
                    DumpJson(RecordedDevicesJson(RecordedDevicesOf(plan),
                                                 {plan.names.recording, plan.names.events, plan.names.summary})));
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
