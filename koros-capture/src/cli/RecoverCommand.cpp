/*
 * Makes a recording whole whose capture ended before its files were finished. RunRecoverCommand
 * checks the folder for conflicts, remuxes the media into a new file and gives it the final name,
 * then rewrites the events from their parsed rows and the summary from those events and the media.
 * The checks come before the media is touched, and the summary comes last because it needs the
 * results of both earlier steps.
 */
#include "cli/RecoverCommand.h"

#include "base/CommandFailure.h"
#include "base/TextEscape.h"
#include "recording/MatroskaRemux.h"
#include "recording/OutputFiles.h"
#include "recording/RecordingFileNames.h"
#include "report/CaptureStatistics.h"
#include "report/EventsCsv.h"
#include "report/NumberText.h"
#include "report/StopReason.h"
#include "report/SummaryJson.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

namespace KorosCapture {

namespace {

// A file that is missing or cannot be opened reads as empty text, with no error here.
std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// The track of a summary that audioSeconds is counted in.
std::optional<RecordingReport::Track> AudioTrack(const nlohmann::json& summary)
{
    // A missing key gives null, which fails the checks; so do fractions and text. The caller must
    // pass an object, because value() throws on other JSON types.
    const nlohmann::json audio = summary.value("audio", nlohmann::json());
    if (!audio.is_object() || !audio.value("sampleRate", nlohmann::json()).is_number_integer() ||
        !audio.value("channels", nlohmann::json()).is_number_integer()) {
        return std::nullopt;
    }
    RecordingReport::Track track;
    track.sampleRate = audio["sampleRate"].get<int>();
    track.channels = audio["channels"].get<int>();
    return track;
}

} // namespace

int RunRecoverCommand(const CommonOptions& options, const std::filesystem::path& directory)
{
    if (!std::filesystem::is_directory(directory)) {
        throw CommandFailure(EscapeForTerminal(directory.string()) + " is not a folder");
    }
    // Shared access: the files to make whole are the temporaries the check of an exclusive one refuses.
    const OutputFolderLock lock(directory);
    OutputFiles files(directory, {}, true);
    const std::string shown = EscapeForTerminal(directory.string());
    if (!std::filesystem::exists(files.TemporaryPath(RECORDING))) {
        throw CommandFailure("there is nothing to recover in " + shown + ": it holds no " + RECORDING + ".part");
    }
    // symlink_status looks at the link itself, so a dangling link under the final name counts as
    // present too.
    if (std::filesystem::exists(std::filesystem::symlink_status(files.FinalPath(RECORDING)))) {
        throw CommandFailure(EscapeForTerminal(files.FinalPath(RECORDING).string()) +
                             " already exists; move it away to recover the unfinished recording beside it");
    }
    // A recording that ran out of room wrote its events and summary under their final names; a killed one
    // left them unfinished. Either is the source, never both.
    const auto source = [&files](const std::string& name) {
        const bool unfinished = std::filesystem::exists(files.TemporaryPath(name));
        if (unfinished && std::filesystem::exists(std::filesystem::symlink_status(files.FinalPath(name)))) {
            throw CommandFailure(EscapeForTerminal(files.FinalPath(name).string()) + " and its .part both exist; " +
                                 "move one away to recover");
        }
        return unfinished ? files.TemporaryPath(name) : files.FinalPath(name);
    };
    // Both sources are settled here so that a conflict is found before the media is remuxed and
    // moved.
    const std::filesystem::path eventsSource = source(EVENTS);
    const std::filesystem::path summarySource = source(SUMMARY);

    // Remuxing goes to a third name: when it fails, the partial output is removed and the .part
    // remains for another try.
    const std::filesystem::path remuxed = files.TemporaryPath(RECORDING).string() + ".remux";
    RemuxOutcome media;
    try {
        media = RemuxMatroska(files.TemporaryPath(RECORDING).string(), remuxed.string());
    } catch (const CommandFailure&) {
        std::error_code ignored;
        std::filesystem::remove(remuxed, ignored);
        throw;
    }
    // In this order the media has at least one name throughout; the .part goes only after the new
    // file has its final one.
    std::filesystem::rename(remuxed, files.FinalPath(RECORDING));
    std::filesystem::remove(files.TemporaryPath(RECORDING));

    // Read in full before the write, since the source may be the very file that is about to be
    // replaced.
    const std::vector<CaptureEvent> events = ParseEventsCsv(ReadText(eventsSource));
    files.WriteFile(EVENTS, FormatEventsCsv(events));

    // Parsed without exceptions: a summary that is missing, cut off or not an object starts again
    // as an empty object.
    nlohmann::json summary = nlohmann::json::parse(ReadText(summarySource), nullptr, false);
    if (!summary.is_object()) {
        summary = nlohmann::json::object();
    }
    RecordingReport report;
    report.audio = AudioTrack(summary);
    const nlohmann::json runStart = summary.value("runStartUs", nlohmann::json());
    report.statistics =
        CaptureStatistics::FromEvents(events, runStart.is_number_integer() ? runStart.get<std::int64_t>() : 0);
    report.videoFramesWritten = media.videoPackets;
    report.audioBuffersWritten = media.audioPackets;
    report.recordingSeconds = media.seconds;
    report.recordingBytes = std::filesystem::file_size(files.FinalPath(RECORDING));
    SetStatisticsJson(summary, report);
    summary["recordedSeconds"] = media.seconds;
    // operator[] adds a missing key as null, which becomes an empty array here so that push_back
    // has one to extend.
    if (!summary["problems"].is_array()) {
        summary["problems"] = nlohmann::json::array();
    }
    // A recording that stopped on a write error keeps that reason and its problems. Any other
    // value, or none, is replaced by the killed one.
    if (summary.value("stoppedBy", "") != StopReasonName(StopReason::WriteError)) {
        summary["stoppedBy"] = StopReasonName(StopReason::Killed);
        summary["problems"].push_back("the program was killed while recording; recover kept what was written");
    }
    summary["recovered"] = true;
    files.WriteFile(SUMMARY, DumpJson(summary));
    files.Discard(SUMMARY);

    if (options.json) {
        std::cout << DumpJson(summary);
    } else if (!options.quiet) {
        std::cout << "Recovered " << FormatFixed(media.seconds, 2) << " s in " << shown << "\n"
                  << "  " << RECORDING << "   " << media.videoPackets << " video frames, " << media.audioPackets
                  << " audio buffers, " << FormatMegabytes(report.recordingBytes) << "\n"
                  << "  " << EVENTS << "    " << events.size() << " events\n"
                  << "  " << SUMMARY << "  stopped by \"" << summary["stoppedBy"].get<std::string>()
                  << "\", recovered\n";
    }
    return 0;
}

} // namespace KorosCapture
