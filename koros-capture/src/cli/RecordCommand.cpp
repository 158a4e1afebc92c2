#include "cli/RecordCommand.h"

#include "backend/BackEndErrorLog.h"
#include "backend/DeviceSelection.h"
#include "backend/LoadedBackend.h"
#include "cli/CommandFailure.h"
#include "cli/DurationText.h"
#include "cli/InterruptSignal.h"
#include "cli/StatusLine.h"
#include "cli/TextEscape.h"
#include "cli/UsageError.h"
#include "recording/AudioStreamSink.h"
#include "recording/CaptureRun.h"
#include "recording/OutputFiles.h"
#include "recording/RecordingFileNames.h"
#include "recording/RecordingWriter.h"
#include "recording/VideoStreamSink.h"
#include "report/EventsCsv.h"
#include "report/HtmlReport.h"
#include "report/PngEncoding.h"
#include "report/SummaryJson.h"

#include <Conf/IFormatCodecVideo.h>
#include <Interfaces/CaptureType.h>
#include <Interfaces/IVideoCaptureSettings.h>
#include <Time/MonotonicChronometer.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>

namespace KorosCapture {

namespace {

constexpr std::chrono::seconds START_TIMEOUT{10};
constexpr std::chrono::seconds STOP_TIMEOUT{10};
constexpr std::chrono::milliseconds POLL{20};
constexpr std::chrono::milliseconds STATUS_PERIOD{250};
// How often events.csv.part grows and summary.json.part is rewritten while recording.
constexpr std::chrono::milliseconds PROGRESS_PERIOD{500};
// The encoder may fall this far behind before frames are dropped.
constexpr std::size_t QUEUE_ITEMS = 1024;
constexpr std::size_t QUEUE_BYTES = std::size_t{512} << 20;

struct ChosenUnit {
    const DeviceDescription* device = nullptr;
    const SettingDescription* setting = nullptr;
};

ChosenUnit Choose(const DeviceCatalog& catalog, const std::optional<std::string>& argument, int kind)
{
    if (argument) {
        const DeviceCatalog::Choice choice = catalog.Choose(DeviceSelection::Parse(*argument), kind);
        return {choice.device, choice.setting};
    }
    const DeviceDescription* const device = catalog.DefaultDevice(kind);
    if (device == nullptr) {
        return {};
    }
    return {device, device->DefaultSetting(kind)};
}

// The rate the setting will capture at: the back end writes its current rate into the codec.
FrameRate CurrentFrameRate(const SettingDescription& setting)
{
    const auto* const video = dynamic_cast<const Koros::IVideoCaptureSettings*>(setting.settings.get());
    if (video != nullptr) {
        try {
            const auto codec = video->GetFormatCodec();
            const Pellix::Core::Ratio ratio = codec->GetProperty()[Pellix::Conf::IFormatCodecVideo::TAG_FPS].GetRatio();
            if (ratio.numerator > 0 && ratio.denominator > 0) {
                return FrameRate(ratio.numerator, ratio.denominator);
            }
        } catch (const std::exception&) {
            // Fall back on the highest listed rate, which is what the back end starts with.
        }
    }
    return setting.frameRates.empty() ? FrameRate(30) : setting.frameRates.back();
}

RecordingReport::Track DescribeTrack(const ChosenUnit& unit)
{
    RecordingReport::Track track;
    track.deviceId = unit.device->id;
    track.deviceName = unit.device->name;
    track.settingIndex = unit.setting->index;
    track.settingName = unit.setting->name;
    track.width = unit.setting->width;
    track.height = unit.setting->height;
    track.sampleRate = unit.setting->sampleRate;
    track.channels = unit.setting->channels;
    return track;
}

std::string Seconds(double seconds, int decimals = 1)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
    return text;
}

std::string Megabytes(std::uint64_t bytes)
{
    return Seconds(static_cast<double>(bytes) / 1e6, 1) + " MB";
}

std::string StatusText(const EventLog::Counters& counters, double elapsed, std::int64_t dropped, bool video, bool audio)
{
    std::string text = "recording " + Seconds(elapsed) + " s";
    if (video) {
        // A rate over the first fraction of a second says nothing yet.
        const std::string fps = elapsed >= 0.5 ? Seconds(static_cast<double>(counters.frames) / elapsed) : "-";
        text += "  frames " + std::to_string(counters.frames) + "  fps " + fps + "  drops " +
                std::to_string(counters.skipped + dropped);
    }
    if (audio) {
        text += "  audio " + Seconds(static_cast<double>(counters.audioMicroseconds) / 1e6, 2) + " s";
    }
    return text;
}

void PrintSummary(const RecordingReport& report, const OutputFiles& files, std::ostream& out)
{
    const CaptureStatistics& statistics = report.statistics;
    out << "Recorded " << Seconds(report.recordedSeconds, 2) << " s (stopped by " << report.stoppedBy << ")\n";
    if (report.video) {
        const RecordingReport::Track& video = *report.video;
        out << "  video        " << EscapeForTerminal(video.deviceId) << " setting " << video.settingIndex << " ("
            << EscapeForTerminal(video.settingName) << ", " << video.frameRate << " fps, " << video.codec << ")\n";
        out << "  frames       " << statistics.frames << " (" << report.videoFramesWritten << " written, "
            << statistics.skipped << " skipped, " << statistics.decodeErrors << " decode errors, "
            << report.videoDropped << " dropped by the encoder queue)\n";
        if (statistics.firstFrameLatencyUs) {
            out << "  first frame  " << Seconds(static_cast<double>(*statistics.firstFrameLatencyUs) / 1000.0)
                << " ms after run\n";
        }
        if (statistics.frameIntervals) {
            const CaptureStatistics::Intervals& intervals = *statistics.frameIntervals;
            out << "  interval     mean " << Seconds(intervals.mean / 1000.0, 2) << " ms, p50 "
                << Seconds(static_cast<double>(intervals.p50) / 1000.0, 2) << " ms, p99 "
                << Seconds(static_cast<double>(intervals.p99) / 1000.0, 2) << " ms, max "
                << Seconds(static_cast<double>(intervals.max) / 1000.0, 2) << " ms\n";
        }
    }
    if (report.audio) {
        const RecordingReport::Track& audio = *report.audio;
        out << "  audio        " << EscapeForTerminal(audio.deviceId) << " setting " << audio.settingIndex << " ("
            << audio.sampleRate << " Hz, " << audio.channels << " ch): " << statistics.audioBuffers << " buffers, "
            << Seconds(static_cast<double>(statistics.audioMicroseconds) / 1e6, 2) << " s\n";
    }
    for (const std::string& problem : report.problems) {
        out << "  problem      " << EscapeForTerminal(problem) << "\n";
    }
    if (report.stoppedBy == "write-error") {
        out << "  kept         " << RECORDING << ": " << Megabytes(report.recordingBytes) << ", "
            << Seconds(report.recordingSeconds, 2) << " s\n";
    }
    const std::string directory = EscapeForTerminal(files.Directory().string());
    out << "Files in " << directory << ":\n"
        << "  " << RECORDING << "   the recording (Matroska)\n"
        << "  " << EVENTS << "    one row per frame, skipped frame, decode error and audio buffer\n"
        << "  " << SUMMARY << "  these numbers\n"
        << "  " << REPORT << "   plots and the first and last frame\n";
}

} // namespace

int RunRecordCommand(const CommonOptions& options, const RecordOptions& record)
{
    const LoadedBackend loaded(options);
    const DeviceCatalog& catalog = loaded.Catalog();

    ChosenUnit video;
    ChosenUnit audio;
    if (!record.video && !record.audio) {
        video = Choose(catalog, std::nullopt, Koros::CaptureType::CAPTURE_VIDEO);
        audio = Choose(catalog, std::nullopt, Koros::CaptureType::CAPTURE_AUDIO);
        if (video.device == nullptr && audio.device == nullptr) {
            throw CommandFailure("there is no capture device to record from");
        }
    } else {
        if (record.video) {
            video = Choose(catalog, record.video, Koros::CaptureType::CAPTURE_VIDEO);
        }
        if (record.audio) {
            audio = Choose(catalog, record.audio, Koros::CaptureType::CAPTURE_AUDIO);
        }
    }
    if (record.frameRate && video.device == nullptr) {
        throw UsageError("--fps needs a video device");
    }

    RecordingReport report;
    std::optional<VideoTrackSpec> videoTrack;
    std::optional<AudioTrackSpec> audioTrack;
    if (video.device != nullptr) {
        const std::optional<FrameRate> wanted =
            record.frameRate ? DeviceCatalog::RequireFrameRate(*video.device, *video.setting, *record.frameRate)
                             : DeviceCatalog::DefaultFrameRate(*video.setting);
        if (wanted) {
            dynamic_cast<Koros::IVideoCaptureSettings&>(*video.setting->settings).SetFrameRate(*wanted);
        }
        report.video = DescribeTrack(video);
        const FrameRate rate = CurrentFrameRate(*video.setting);
        report.video->frameRate = FormatFrameRate(rate);
        report.video->codec = VideoCodecName(record.codec);
        videoTrack = VideoTrackSpec{video.setting->width, video.setting->height, rate, record.codec};
    }
    if (audio.device != nullptr) {
        report.audio = DescribeTrack(audio);
        audioTrack = AudioTrackSpec{audio.setting->sampleRate, audio.setting->channels};
    }
    report.requestedSeconds = static_cast<double>(record.duration.count()) / 1e6;

    OutputFiles files(record.outputDirectory, {RECORDING, EVENTS, SUMMARY, REPORT}, record.force,
                      OutputFiles::Access::Exclusive,
                      "'koros-capture recover " + EscapeForTerminal(record.outputDirectory) +
                          "' makes whole files of that recording");
    const auto clock = std::make_shared<const Pellix::Time::MonotonicChronometer>();
    EventLog events;
    BoundedQueue<MediaItem> queue(QUEUE_ITEMS, QUEUE_BYTES);
    VideoStreamSink videoSink(events, queue, *clock);
    AudioStreamSink audioSink(events, queue, *clock);
    StreamSubscription subscription("koros-capture", videoTrack ? &videoSink : nullptr,
                                    audioTrack ? &audioSink : nullptr);

    std::vector<CaptureRun::Unit> units;
    if (video.device != nullptr) {
        units.emplace_back(video.device->device, video.setting->settings);
    }
    if (audio.device != nullptr) {
        units.emplace_back(audio.device->device, audio.setting->settings);
    }

    auto matroska = std::make_unique<MatroskaWriter>(files.TemporaryPath(RECORDING).string(), videoTrack, audioTrack);
    const InterruptSignal interrupt;
    const BackEndErrorLog backEndErrors;
    CaptureRun run(loaded.Backend(), std::move(units), clock, subscription);
    matroska->SetOriginUs(clock->GetTime());
    RecordingWriter writer(std::move(matroska), queue);
    run.Start();
    report.runStartUs = run.RunStartUs();

    if (!run.WaitForStart(START_TIMEOUT, interrupt)) {
        if (!interrupt.Raised()) {
            throw CommandFailure("the capture session did not start within " +
                                 std::to_string(START_TIMEOUT.count()) + " s; nothing was recorded");
        }
        throw CommandFailure("interrupted before the capture session started; nothing was recorded");
    }
    for (const std::string& problem : subscription.Problems()) {
        report.problems.push_back(problem);
    }
    const std::int64_t startedUs = run.Observer().Current().startedAtUs;
    const std::int64_t endUs = startedUs + record.duration.count();
    std::fprintf(stderr, "Recording into %s for %s (Ctrl-C stops)\n",
                 EscapeForTerminal(files.Directory().string()).c_str(), FormatDuration(record.duration).c_str());

    // What a killed recording leaves for `recover`: the events so far and a summary of the recording.
    std::size_t eventsStreamed = 0;
    const auto streamEvents = [&] {
        const std::vector<CaptureEvent> fresh = events.Since(eventsStreamed);
        files.AppendTemporary(EVENTS, FormatEventsCsvRows(fresh));
        eventsStreamed += fresh.size();
    };
    const auto rewriteSummary = [&](std::int64_t nowUs) {
        RecordingReport progress = report;
        const EventLog::Counters counters = events.CurrentCounters();
        progress.statistics.frames = counters.frames;
        progress.statistics.skipped = counters.skipped;
        progress.statistics.decodeErrors = counters.decodeErrors;
        progress.statistics.audioBuffers = counters.audioBuffers;
        progress.statistics.audioMicroseconds = counters.audioMicroseconds;
        progress.statistics.audioBytes = counters.audioBytes;
        progress.recordedSeconds = static_cast<double>(nowUs - startedUs) / 1e6;
        progress.stoppedBy = "recording";
        files.ReplaceTemporary(SUMMARY, DumpJson(BuildSummaryJson(progress)));
    };
    std::string writeFailure;
    {
        StatusLine status;
        std::int64_t nextStatusUs = startedUs;
        std::int64_t nextProgressUs = startedUs;
        try {
            files.ReplaceTemporary(EVENTS, EventsCsvHeader());
            rewriteSummary(startedUs);
        } catch (const CommandFailure& error) {
            writeFailure = error.what();
        }
        for (;;) {
            const SessionObserver::State state = run.Observer().WaitFor(
                [](const SessionObserver::State& current) { return current.runtimeErrors > 0 || current.stopped; },
                POLL);
            const std::int64_t nowUs = clock->GetTime();
            if (writeFailure.empty() && nowUs >= nextProgressUs) {
                try {
                    streamEvents();
                    rewriteSummary(nowUs);
                } catch (const CommandFailure& error) {
                    writeFailure = error.what();
                }
                nextProgressUs = nowUs + std::chrono::duration_cast<std::chrono::microseconds>(PROGRESS_PERIOD).count();
            }
            if (interrupt.Raised()) {
                report.stoppedBy = "interrupt";
            } else if (state.runtimeErrors > 0) {
                report.stoppedBy = "runtime-error";
            } else if (state.stopped) {
                report.stoppedBy = "session-stopped";
            } else if (writer.HasFailed() || !writeFailure.empty()) {
                report.stoppedBy = "write-error";
            } else if (nowUs >= endUs) {
                report.stoppedBy = "duration";
            }
            if (!report.stoppedBy.empty()) {
                break;
            }
            if (status.Enabled() && nowUs >= nextStatusUs) {
                status.Show(StatusText(events.CurrentCounters(), static_cast<double>(nowUs - startedUs) / 1e6,
                                       videoSink.Dropped() + audioSink.Dropped(), videoTrack.has_value(),
                                       audioTrack.has_value()));
                nextStatusUs = nowUs + std::chrono::duration_cast<std::chrono::microseconds>(STATUS_PERIOD).count();
            }
        }
    }
    const std::int64_t stoppingUs = clock->GetTime();
    report.recordedSeconds = static_cast<double>(stoppingUs - startedUs) / 1e6;
    if (!run.Stop(STOP_TIMEOUT)) {
        report.problems.push_back("the session did not report its stop within " +
                                  std::to_string(STOP_TIMEOUT.count()) + " s");
    }
    subscription.Release();
    const RecordingWriter::Outcome outcome = writer.Finish();
    report.runtimeErrors = run.Observer().Current().runtimeErrors;
    if (report.runtimeErrors > 0) {
        report.runtimeErrorReason = backEndErrors.FirstError();
    }
    if (writeFailure.empty()) {
        writeFailure = outcome.failure;
    }

    report.events = events.Snapshot();
    report.statistics = CaptureStatistics::FromEvents(report.events, report.runStartUs);
    report.videoFramesWritten = outcome.videoFramesWritten;
    report.audioBuffersWritten = outcome.audioBuffersWritten;
    report.videoFramesRetimed = outcome.videoFramesRetimed;
    report.videoRejected = outcome.videoRejected;
    report.audioRejected = outcome.audioRejected;
    report.videoDropped = videoSink.Dropped();
    report.audioDropped = audioSink.Dropped();
    report.recordingSeconds = static_cast<double>(outcome.writtenMicroseconds) / 1e6;
    std::error_code sizeError;
    report.recordingBytes = std::filesystem::file_size(files.TemporaryPath(RECORDING), sizeError);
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
    if (videoTrack && report.statistics.frames == 0) {
        report.problems.push_back("no video frame arrived");
    }
    if (audioTrack && report.statistics.audioBuffers == 0) {
        report.problems.push_back("no audio buffer arrived");
    }

    const std::string directory = EscapeForTerminal(files.Directory().string());
    const std::string reason = report.runtimeErrorReason ? ": " + *report.runtimeErrorReason : std::string();
    if (report.videoFramesWritten + report.audioBuffersWritten == 0) {
        // The temporaries go with `files`: no file is left that looks like a recording.
        std::string cause = writeFailure.empty() ? "" : " (" + writeFailure + ")";
        if (report.stoppedBy == "runtime-error") {
            cause = " (runtime error" + reason + ")";
        }
        throw CommandFailure("nothing was captured" + cause + ": no frame or audio buffer reached the recording in " +
                             Seconds(report.recordedSeconds, 2) + " s; no files were kept");
    }
    if (!writeFailure.empty()) {
        report.stoppedBy = "write-error";
        report.problems.push_back("writing stopped: " + writeFailure);
    }
    // A file that could not get its end stays a temporary: under its final name it would claim to be
    // whole. `recover` finishes it once there is room.
    if (outcome.finished) {
        files.Commit(RECORDING);
    } else {
        files.KeepTemporary(RECORDING);
    }

    // After a write error each file is tried on its own, the small summary first, and a recording whose
    // files do not all fit says which are missing.
    std::vector<std::string> notWritten;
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
    tryWrite(SUMMARY, [&] { files.WriteFile(SUMMARY, DumpJson(BuildSummaryJson(report))); });
    tryWrite(EVENTS, [&] {
        streamEvents();
        files.Commit(EVENTS);
    });
    tryWrite(REPORT, [&] {
        std::vector<unsigned char> firstPng;
        std::vector<unsigned char> lastPng;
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
        files.WriteFile(REPORT, RenderHtmlReport(report, firstPng, lastPng));
    });

    if (options.json) {
        std::cout << DumpJson(BuildSummaryJson(report));
    } else {
        PrintSummary(report, files, std::cout);
    }
    std::cout.flush();

    if (!writeFailure.empty()) {
        std::string kept;
        for (const std::string& name : {SUMMARY, EVENTS, REPORT}) {
            if (std::find(notWritten.begin(), notWritten.end(), name) == notWritten.end()) {
                kept += ", " + name;
            }
        }
        const std::string stopped = writeFailure + "; the recording stopped after " +
                                    Seconds(report.recordedSeconds, 2) + " s and ";
        if (!outcome.finished) {
            throw CommandFailure(stopped + RECORDING + ".part (" + Megabytes(report.recordingBytes) +
                                 ") could not be finished; make room and run 'koros-capture recover " + directory +
                                 "' (kept: " + RECORDING + ".part" + kept + ")");
        }
        throw CommandFailure(stopped + RECORDING + " keeps " + Megabytes(report.recordingBytes) + " (" +
                             Seconds(report.recordingSeconds, 2) + " s) in " + directory + " (kept: " + RECORDING +
                             kept + ")");
    }
    if (report.stoppedBy == "runtime-error") {
        throw CommandFailure("runtime error during the recording" + reason + "; the recording so far is finished in " +
                             directory);
    }
    if (report.stoppedBy == "session-stopped") {
        throw CommandFailure("the capture session stopped by itself; the recording so far is finished in " +
                             directory);
    }
    return 0;
}

} // namespace KorosCapture
