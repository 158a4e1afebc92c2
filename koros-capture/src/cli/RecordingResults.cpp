/*
 * Finishes a recording after its capture: fills in the report, gives the files their final names
 * and tells the user how it went. ReportRecording sets the order. CompleteReport runs first, while
 * the recording still has its temporary name, and a recording without media ends there with a
 * failure. Then come the recording, summary, events and page, then the printed summary, and last
 * the exceptions for a write error, a runtime error or a session that stopped by itself, so that
 * the files and numbers are out before the command fails.
 */
#include "cli/RecordingResults.h"

#include "base/CommandFailure.h"
#include "base/ProgramLog.h"
#include "base/TextEscape.h"
#include "report/EventsCsv.h"
#include "report/HtmlReport.h"
#include "report/NumberText.h"
#include "report/PngEncoding.h"
#include "report/SummaryJson.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <utility>
#include <vector>

namespace KorosCapture {

namespace {

// What the writer and the files say, and the problems that follow from the whole recording.
void CompleteReport(RecordingReport& report, const RecordingWriter::Outcome& outcome, const OutputFiles& files,
                    const RecordingNames& names)
{
    // Comes before the checks below, which read the frame and buffer counts it derives from the
    // events. Counts of what was written come from the writer's outcome instead, so the two can
    // differ.
    report.statistics = CaptureStatistics::FromEvents(report.events, report.runStartUs);
    report.videoFramesWritten = outcome.videoFramesWritten;
    report.audioBuffersWritten = outcome.audioBuffersWritten;
    report.videoFramesRetimed = outcome.videoFramesRetimed;
    report.videoRejected = outcome.videoRejected;
    report.audioRejected = outcome.audioRejected;
    report.recordingSeconds = static_cast<double>(outcome.writtenMicroseconds) / 1e6;
    std::error_code sizeError;
    // Measured under the temporary name, so this has to run before ReportRecording commits the
    // file.
    report.recordingBytes = std::filesystem::file_size(files.TemporaryPath(names.recording), sizeError);
    if (report.runtimeErrors > 0) {
        report.problems.push_back("the platform reported a runtime error during the recording" +
                                  (report.runtimeErrorReason ? ": " + *report.runtimeErrorReason : std::string()));
    }
    if (!outcome.firstRejection.empty()) {
        report.problems.push_back("media left out of the recording: " + outcome.firstRejection);
    }
    if (report.videoDropped + report.audioDropped > 0) {
        report.problems.push_back("the encoder fell behind: " + std::to_string(report.videoDropped) +
                                  " frames and " + std::to_string(report.audioDropped) + " audio buffers dropped");
    }
    // Missing media is a problem only for a track the plan has: an audio-only recording does not
    // complain about missing frames.
    if (report.video && report.statistics.frames == 0) {
        report.problems.push_back("no video frame arrived");
    }
    if (report.audio && report.statistics.audioBuffers == 0) {
        report.problems.push_back("no audio buffer arrived");
    }
}

void PrintSummary(const RecordingReport& report, const RecordingNames& names, const OutputFiles& files,
                  const ProgramLog* log, std::ostream& out)
{
    const CaptureStatistics& statistics = report.statistics;
    out << "Recorded " << FormatFixed(report.recordedSeconds, 2) << " s (stopped by "
        << StopReasonName(report.stoppedBy) << ")\n";
    if (report.video) {
        const RecordingReport::Track& video = *report.video;
        const std::optional<FrameRate> rate = ParseFrameRate(video.frameRate);
        out << "  video        " << EscapeForTerminal(video.deviceId) << " setting " << video.settingIndex << " ("
            << EscapeForTerminal(video.settingName) << ", " << (rate ? DescribeFrameRate(*rate) : video.frameRate)
            << " fps, " << video.codec << ")\n";
        out << "  frames       " << statistics.frames << " (" << report.videoFramesWritten << " written, "
            << statistics.skipped << " skipped, " << statistics.decodeErrors << " decode errors, "
            << report.videoDropped << " dropped by the encoder queue)\n";
        if (statistics.firstFrameLatencyUs) {
            out << "  first frame  " << FormatFixed(static_cast<double>(*statistics.firstFrameLatencyUs) / 1000.0, 1)
                << " ms after run\n";
        }
        // The intervals are in microseconds and shown in milliseconds: 33,367 prints as 33.37.
        if (statistics.frameIntervals) {
            const CaptureStatistics::Intervals& intervals = *statistics.frameIntervals;
            out << "  interval     mean " << FormatFixed(intervals.mean / 1000.0, 2) << " ms, p50 "
                << FormatFixed(static_cast<double>(intervals.p50) / 1000.0, 2) << " ms, p99 "
                << FormatFixed(static_cast<double>(intervals.p99) / 1000.0, 2) << " ms, max "
                << FormatFixed(static_cast<double>(intervals.max) / 1000.0, 2) << " ms\n";
        }
    }
    if (report.audio) {
        const RecordingReport::Track& audio = *report.audio;
        out << "  audio        " << EscapeForTerminal(audio.deviceId) << " setting " << audio.settingIndex << " ("
            << audio.sampleRate << " Hz, " << audio.channels << " ch): " << statistics.audioBuffers << " buffers, "
            << FormatFixed(static_cast<double>(statistics.audioMicroseconds) / 1e6, 2) << " s\n";
    }
    if (!report.audio) {
        out << "  audio        none (--audio DEVICE records sound)\n";
    }
    for (const std::string& problem : report.problems) {
        out << "  problem      " << EscapeForTerminal(problem) << "\n";
    }
    if (report.stoppedBy == StopReason::WriteError) {
        out << "  kept         " << names.recording << ": " << FormatMegabytes(report.recordingBytes) << ", "
            << FormatFixed(report.recordingSeconds, 2) << " s\n";
    }
    const std::string directory = EscapeForTerminal(files.Directory().string());
    std::vector<std::pair<std::string, std::string>> listed = {
        {names.recording, "the recording (Matroska)"},
        {names.events, "one row per frame, skipped frame, decode error and audio buffer"},
        {names.summary, "these numbers"},
        {names.report, "plots and the first and last frame"},
        {names.devices, "the recorded devices, for --replay"},
    };
    if (log != nullptr) {
        const std::size_t warnings = log->Warnings();
        listed.emplace_back(names.log, "every log line of the back end (" +
                                               (warnings == 0 ? std::string("no warnings")
                                                : warnings == 1 ? std::string("1 warning or error")
                                                                : std::to_string(warnings) + " warnings and errors") +
                                               ")");
    }
    out << "Files in " << directory << ":\n";
    // The column is as wide as the widest name, measured as displayed after escaping rather than
    // in bytes. With a widest name of 17 columns, one of 11 gets 17 + 2 - 11 = 8 spaces. Both
    // loops must measure the same escaped text, or the unsigned difference could wrap.
    std::size_t width = 0;
    for (const auto& entry : listed) {
        width = std::max(width, DisplayWidth(EscapeForTerminal(entry.first)));
    }
    for (const auto& [name, what] : listed) {
        const std::string shown = EscapeForTerminal(name);
        out << "  " << shown << std::string(width + 2 - DisplayWidth(shown), ' ') << what << "\n";
    }
}

// The report page with the first and the last frame; without them when they cannot be encoded.
std::string RenderReport(RecordingReport& report, const RecordingWriter::Outcome& outcome)
{
    std::vector<unsigned char> firstPng;
    std::vector<unsigned char> lastPng;
    // One try covers both images: if the last frame fails, the first one, already encoded, still
    // goes into the page. A frame that is absent leaves its image empty. The problem is added
    // before the page is rendered from the report.
    try {
        if (outcome.firstFrame) {
            firstPng = EncodePng(*outcome.firstFrame);
        }
        if (outcome.lastFrame) {
            lastPng = EncodePng(*outcome.lastFrame);
        }
    } catch (const std::exception& error) {
        report.problems.push_back(std::string("the report has no frame images: ") + error.what());
    }
    return RenderHtmlReport(report, firstPng, lastPng);
}

} // namespace

void ReportRecording(CapturedRecording captured, OutputFiles& files, const CommonOptions& options)
{
    RecordingReport& report = captured.report;
    const RecordingWriter::Outcome& outcome = captured.outcome;
    const RecordingNames& names = captured.names;
    const std::string& writeFailure = captured.writeFailure;
    CompleteReport(report, outcome, files, names);

    const std::string directory = EscapeForTerminal(files.Directory().string());
    const std::string reason = report.runtimeErrorReason ? ": " + *report.runtimeErrorReason : std::string();
    // Written counts decide, not arrived ones: frames that came but were all rejected still end
    // here. Nothing has been committed before this throw.
    if (report.videoFramesWritten + report.audioBuffersWritten == 0) {
        // The temporaries go with `files`: no file is left that looks like a recording.
        std::string cause = writeFailure.empty() ? "" : " (" + writeFailure + ")";
        // A runtime error replaces a write failure as the stated cause.
        if (report.stoppedBy == StopReason::RuntimeError) {
            cause = " (runtime error" + reason + ")";
        }
        throw CommandFailure("nothing was captured" + cause + ": no frame or audio buffer reached the recording in " +
                             FormatFixed(report.recordedSeconds, 2) + " s; no files were kept");
    }
    // Set before the summary is built, so that it says the recording ended on a write error;
    // RunRecoverCommand later reads that value to tell such a recording from a killed one.
    if (!writeFailure.empty()) {
        report.stoppedBy = StopReason::WriteError;
        report.problems.push_back("writing stopped: " + writeFailure);
    }
    // A file that could not get its end stays a temporary: under its final name it would claim to be
    // whole. `recover` finishes it once there is room.
    if (outcome.finished) {
        files.Commit(names.recording);
    } else {
        files.KeepTemporary(names.recording);
    }

    // After a write error each file is tried on its own, the small summary first, and a recording whose
    // files do not all fit says which are missing.
    std::vector<std::string> notWritten;
    // Without an earlier write failure an error here is new and goes to the caller, ending the
    // function. With one, the file is discarded and its name kept for the closing message, and the
    // next file gets its turn. Exceptions other than CommandFailure pass through in either case.
    const auto tryWrite = [&](const std::string& name, const std::function<void()>& write) {
        try {
            write();
        } catch (const CommandFailure& error) {
            if (writeFailure.empty()) {
                throw;
            }
            files.Discard(name);
            notWritten.push_back(name);
        }
    };
    tryWrite(names.summary, [&] { files.WriteFile(names.summary, DumpJson(BuildSummaryJson(report))); });
    tryWrite(names.events, [&] {
        // The capture wrote the first eventsWritten rows already, so only the tail is appended:
        // with 1000 events and 950 written, the last 50. The count must not exceed the number of
        // events, or the range would be invalid.
        const std::vector<CaptureEvent> rest(report.events.begin() + static_cast<std::ptrdiff_t>(captured.eventsWritten),
                                             report.events.end());
        files.AppendTemporary(names.events, FormatEventsCsvRows(rest));
        files.Commit(names.events);
    });
    tryWrite(names.report, [&] { files.WriteFile(names.report, RenderReport(report, outcome)); });

    // JSON wins over quiet: it is printed even when both are set.
    if (options.json) {
        std::cout << DumpJson(BuildSummaryJson(report));
    } else if (!options.quiet) {
        PrintSummary(report, names, files, options.log, std::cout);
    }
    // Flushed before the throws below so that the summary comes out ahead of the error.
    std::cout.flush();

    if (!writeFailure.empty()) {
        std::string kept;
        // Each name gets a leading comma, because this text follows the recording's name in both
        // messages.
        for (const std::string& name : {names.summary, names.events, names.report}) {
            if (std::find(notWritten.begin(), notWritten.end(), name) == notWritten.end()) {
                kept += ", " + name;
            }
        }
        const std::string stopped = writeFailure + "; the recording stopped after " +
                                    FormatFixed(report.recordedSeconds, 2) + " s and ";
        // The unfinished file is named with .part, the name it still has on disk, and the folder
        // is put into the recover command to run.
        if (!outcome.finished) {
            throw CommandFailure(stopped + names.recording + ".part (" + FormatMegabytes(report.recordingBytes) +
                                 ") could not be finished; make room and run 'koros-capture recover " + directory +
                                 "' (kept: " + names.recording + ".part" + kept + ")");
        }
        throw CommandFailure(stopped + names.recording + " keeps " + FormatMegabytes(report.recordingBytes) + " (" +
                             FormatFixed(report.recordingSeconds, 2) + " s) in " + directory + " (kept: " +
                             names.recording + kept + ")");
    }
    // Reached only without a write failure, which has replaced the stop reason and thrown by now.
    // The command fails although files were kept, so a caller can tell a recording cut short from
    // one that ended as asked.
    if (report.stoppedBy == StopReason::RuntimeError) {
        throw CommandFailure("runtime error during the recording" + reason + "; the recording so far is finished in " +
                             directory);
    }
    // Any other stop reason leaves the function without an exception.
    if (report.stoppedBy == StopReason::SessionStopped) {
        throw CommandFailure("the capture session stopped by itself; the recording so far is finished in " +
                             directory);
    }
}

} // namespace KorosCapture
