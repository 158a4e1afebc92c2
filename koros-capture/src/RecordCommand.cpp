/*
 * Runs one recording from the choice of devices to the exit status. The two sinks log events and
 * put media into a bounded queue, the writer drains that queue into the Matroska file, and the
 * main loop only watches for a reason to stop. Shutdown follows the flow of data: stop the
 * session, release the subscription, finish the writer, then read the totals. A stop caused by an
 * error still leads to the events, summary and report being written before the error is raised.
 */
#include "RecordCommand.h"

#include "AudioStreamSink.h"
#include "CaptureRun.h"
#include "CommandFailure.h"
#include "DeviceSelection.h"
#include "DurationText.h"
#include "EventsCsv.h"
#include "HtmlReport.h"
#include "InterruptSignal.h"
#include "LoadedBackend.h"
#include "OutputFiles.h"
#include "PngEncoding.h"
#include "RecordingWriter.h"
#include "StatusLine.h"
#include "SummaryJson.h"
#include "TextEscape.h"
#include "UsageError.h"
#include "VideoStreamSink.h"

#include <Conf/IFormatCodecVideo.h>
#include <Interfaces/CaptureType.h>
#include <Interfaces/IVideoCaptureSettings.h>
#include <Time/MonotonicChronometer.h>

#include <cstdio>
#include <exception>
#include <iostream>

namespace KorosCapture {

namespace {

const std::string RECORDING = "capture.mkv";
const std::string EVENTS = "events.csv";
const std::string SUMMARY = "summary.json";
const std::string REPORT = "report.html";

constexpr std::chrono::seconds START_TIMEOUT{10};
constexpr std::chrono::seconds STOP_TIMEOUT{10};
// Longest single wait in the main loop, so an interrupt, a write failure or the end time is
// noticed within about 20 ms.
constexpr std::chrono::milliseconds POLL{20};
constexpr std::chrono::milliseconds STATUS_PERIOD{250};
// The encoder may fall this far behind before frames are dropped.
constexpr std::size_t QUEUE_ITEMS = 1024;
// 512 << 20 is 536,870,912 bytes (512 MiB). Large frames reach this before the item count: at 8
// MiB each, 64 of them fill it.
constexpr std::size_t QUEUE_BYTES = std::size_t{512} << 20;

// Borrowed pointers, valid while the loaded back end in RunRecordCommand lives. A null device
// means that this kind is not recorded.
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
    // A missing default device is no error here; the caller decides whether it can go on with the
    // other kind alone.
    if (device == nullptr) {
        return {};
    }
    return {device, device->FirstSetting(kind)};
}

// The rate the setting will capture at: the back end writes its current rate into the codec.
FrameRate CurrentFrameRate(const SettingDescription& setting)
{
    const auto* const video = dynamic_cast<const Koros::IVideoCaptureSettings*>(setting.settings.get());
    if (video != nullptr) {
        try {
            const auto codec = video->GetFormatCodec();
            const Pellix::Core::Ratio ratio = codec->GetProperty()[Pellix::Conf::IFormatCodecVideo::TAG_FPS].GetRatio();
            // Both parts must be positive to count as a rate: 30000/1001 is taken as it is, while
            // 0/1 goes on to the fallback below.
            if (ratio.numerator > 0 && ratio.denominator > 0) {
                return FrameRate(ratio.numerator, ratio.denominator);
            }
        } catch (const std::exception&) {
            // Fall back on the highest listed rate, which is what the back end starts with.
        }
    }
    // back() needs a non-empty list, so a setting that lists no rates gets 30 fps.
    return setting.frameRates.empty() ? FrameRate(30) : setting.frameRates.back();
}

// Copies what the setting says. The caller fills in frame rate and codec, which depend on the
// command's options.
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
    // snprintf cuts the text to the buffer, so a huge value cannot overrun it. With two decimals,
    // 1.5 becomes 1.50.
    std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
    return text;
}

std::string StatusText(const EventLog::Counters& counters, double elapsed, std::int64_t dropped, bool video, bool audio)
{
    std::string text = "recording " + Seconds(elapsed) + " s";
    if (video) {
        // A rate over the first fraction of a second says nothing yet.
        const std::string fps = elapsed >= 0.5 ? Seconds(static_cast<double>(counters.frames) / elapsed) : "-";
        // The drops figure adds skipped frames to the queue losses passed in, which cover both
        // sinks: 3 skipped and 2 lost show as 5.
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
        // Ids, names and problem texts originate outside this function and go through
        // EscapeForTerminal before they are printed.
        out << "  video        " << EscapeForTerminal(video.deviceId) << " setting " << video.settingIndex << " ("
            << EscapeForTerminal(video.settingName) << ", " << video.frameRate << " fps, " << video.codec << ")\n";
        // The figures have separate sources: the event statistics, the writer's outcome and the
        // video sink's own count.
        out << "  frames       " << statistics.frames << " (" << report.videoFramesWritten << " written, "
            << statistics.skipped << " skipped, " << statistics.decodeErrors << " decode errors, "
            << report.videoDropped << " dropped by the encoder queue)\n";
        if (statistics.firstFrameLatencyUs) {
            out << "  first frame  " << Seconds(static_cast<double>(*statistics.firstFrameLatencyUs) / 1000.0)
                << " ms after run\n";
        }
        if (statistics.frameIntervals) {
            const CaptureStatistics::Intervals& intervals = *statistics.frameIntervals;
            // Intervals are kept in microseconds, so a mean of 33,367 prints as 33.37 ms.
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
    const std::string directory = EscapeForTerminal(files.Directory().string());
    out << "Files in " << directory << ":\n"
        << "  " << RECORDING << "   the recording (Matroska)\n"
        << "  " << EVENTS << "    one row per frame, skipped frame, decode error and audio buffer\n"
        << "  " << SUMMARY << "  these numbers\n"
        << "  " << REPORT << "   plots and the first and last frame\n";
}

} // namespace

// Returns 0 when the duration ran out or the user interrupted a started recording. A lost
// recording, a runtime error or a session that stopped by itself raises CommandFailure at the very
// end; other problems are only listed in the report.
int RunRecordCommand(const CommonOptions& options, const RecordOptions& record)
{
    const LoadedBackend loaded(options);
    const DeviceCatalog& catalog = loaded.Catalog();

    ChosenUnit video;
    ChosenUnit audio;
    // With neither kind named, both defaults are tried and one may be missing. Naming one kind
    // records that kind alone.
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
    // Checked after the choice, because the default selection can supply a video device too.
    if (record.frameRate && video.device == nullptr) {
        throw UsageError("--fps needs a video device");
    }

    RecordingReport report;
    std::optional<VideoTrackSpec> videoTrack;
    std::optional<AudioTrackSpec> audioTrack;
    if (video.device != nullptr) {
        if (record.frameRate) {
            const FrameRate rate = DeviceCatalog::RequireFrameRate(*video.device, *video.setting, *record.frameRate);
            // The rate has to be set before CurrentFrameRate reads it back below, so that the
            // track and the report carry the codec's rate after the change.
            dynamic_cast<Koros::IVideoCaptureSettings&>(*video.setting->settings).SetFrameRate(rate);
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

    // Built before the capture starts, so an unwritable directory or an existing file ends the
    // command with nothing recorded. Being declared before the writer, it is also destroyed after
    // it, and the cleanup of .part files comes last.
    OutputFiles files(record.outputDirectory, {RECORDING, EVENTS, SUMMARY, REPORT}, record.force);
    const auto clock = std::make_shared<const Pellix::Time::MonotonicChronometer>();
    EventLog events;
    BoundedQueue<MediaItem> queue(QUEUE_ITEMS, QUEUE_BYTES);
    // The event log, queue and clock are declared ahead of the sinks built on them; destruction
    // runs in reverse, so the sinks go first.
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

    // The recording is written straight to its .part path and bypasses WriteFile, so it needs its
    // own Commit or Discard further down.
    auto matroska = std::make_unique<MatroskaWriter>(files.TemporaryPath(RECORDING).string(), videoTrack, audioTrack);
    const InterruptSignal interrupt;
    CaptureRun run(loaded.Backend(), std::move(units), clock, subscription);
    // The origin comes from the clock the sinks also use and is taken before Start, ahead of the
    // first media. It must be set before the next line, because the move leaves matroska null.
    matroska->SetOriginUs(clock->GetTime());
    RecordingWriter writer(std::move(matroska), queue);
    run.Start();
    report.runStartUs = run.RunStartUs();

    // False means either a timeout or an interrupt, and the flag tells them apart. Both leave by
    // exception, which lets the OutputFiles destructor remove the unfinished .part file.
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
    // The duration counts from the session's reported start, so start-up time does not shorten the
    // recording: a start at 4,000,000 us with 10 s asked for ends at 14,000,000.
    const std::int64_t endUs = startedUs + record.duration.count();
    // Progress goes to stderr, which leaves stdout to the summary or the JSON.
    std::fprintf(stderr, "Recording into %s for %s (Ctrl-C stops)\n",
                 EscapeForTerminal(files.Directory().string()).c_str(), FormatDuration(record.duration).c_str());

    {
        StatusLine status;
        std::int64_t nextStatusUs = startedUs;
        for (;;) {
            const SessionObserver::State state = run.Observer().WaitFor(
                [](const SessionObserver::State& current) { return current.runtimeErrors > 0 || current.stopped; },
                POLL);
            const std::int64_t nowUs = clock->GetTime();
            // The first match wins. An interrupt that coincides with a runtime error counts as an
            // interrupt, and the duration is tested last so that a failure seen in the same pass
            // is not taken for a normal end.
            if (interrupt.Raised()) {
                report.stoppedBy = "interrupt";
            } else if (state.runtimeErrors > 0) {
                report.stoppedBy = "runtime-error";
            } else if (state.stopped) {
                report.stoppedBy = "session-stopped";
            } else if (writer.HasFailed()) {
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
                // Counted from now and not from the previous due time, so a delayed loop does not
                // catch up with a burst of updates.
                nextStatusUs = nowUs + std::chrono::duration_cast<std::chrono::microseconds>(STATUS_PERIOD).count();
            }
        }
    }
    // Taken before Stop, so the time spent on stopping is not counted as recorded.
    const std::int64_t stoppingUs = clock->GetTime();
    report.recordedSeconds = static_cast<double>(stoppingUs - startedUs) / 1e6;
    // A missing stop report is only noted; shutdown goes on so that the media captured so far can
    // still be saved.
    if (!run.Stop(STOP_TIMEOUT)) {
        report.problems.push_back("the session did not report its stop within " +
                                  std::to_string(STOP_TIMEOUT.count()) + " s");
    }
    // The sources are cut off first, so that nothing new enters the queue while Finish completes
    // the file.
    subscription.Release();
    const RecordingWriter::Outcome outcome = writer.Finish();
    // Read after the stop, so errors raised during shutdown count too. They add a problem below
    // but leave stoppedBy as it was.
    report.runtimeErrors = run.Observer().Current().runtimeErrors;

    // One snapshot feeds the statistics, the CSV and the report, so all three describe the same
    // events.
    report.events = events.Snapshot();
    report.statistics = CaptureStatistics::FromEvents(report.events, report.runStartUs);
    report.videoFramesWritten = outcome.videoFramesWritten;
    report.audioBuffersWritten = outcome.audioBuffersWritten;
    report.videoFramesRetimed = outcome.videoFramesRetimed;
    report.videoRejected = outcome.videoRejected;
    report.audioRejected = outcome.audioRejected;
    report.videoDropped = videoSink.Dropped();
    report.audioDropped = audioSink.Dropped();
    if (report.runtimeErrors > 0) {
        report.problems.push_back("the platform reported a runtime error during the recording");
    }
    if (!outcome.firstRejection.empty()) {
        report.problems.push_back("media left out of the recording: " + outcome.firstRejection);
    }
    if (report.videoDropped + report.audioDropped > 0) {
        report.problems.push_back("the encoder fell behind: " + std::to_string(report.videoDropped) +
                                  " frames and " + std::to_string(report.audioDropped) + " audio buffers dropped");
    }
    // Tests the planned track, so a kind that was not recorded is not reported as silent. An empty
    // track is a listed problem and does not fail the command.
    if (videoTrack && report.statistics.frames == 0) {
        report.problems.push_back("no video frame arrived");
    }
    if (audioTrack && report.statistics.audioBuffers == 0) {
        report.problems.push_back("no audio buffer arrived");
    }

    bool recordingKept = true;
    // An empty failure text is the writer's sign of success, and only then may the .part file take
    // its final name.
    if (outcome.failure.empty()) {
        files.Commit(RECORDING);
    } else {
        recordingKept = false;
        files.Discard(RECORDING);
        report.problems.push_back("the recording could not be written: " + outcome.failure);
    }

    std::vector<unsigned char> firstPng;
    std::vector<unsigned char> lastPng;
    // The images are optional: a failed encoding becomes a problem entry and the report is
    // rendered all the same.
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
    // These files come after the last problem is gathered, so the summary and the report can
    // include every entry.
    files.WriteFile(EVENTS, FormatEventsCsv(report.events));
    files.WriteFile(SUMMARY, DumpJson(BuildSummaryJson(report)));
    files.WriteFile(REPORT, RenderHtmlReport(report, firstPng, lastPng));

    if (options.json) {
        // The report has not changed since the summary file was built from it, so stdout and that
        // file carry the same data.
        std::cout << DumpJson(BuildSummaryJson(report));
    } else {
        PrintSummary(report, files, std::cout);
    }
    std::cout.flush();

    const std::string directory = EscapeForTerminal(files.Directory().string());
    // A lost recording is tested before the stop reason, because the messages below say that the
    // recording was finished in the directory.
    if (!recordingKept) {
        throw CommandFailure("writing the recording failed: " + outcome.failure + "; the events, summary and "
                             "report are in " + directory);
    }
    if (report.stoppedBy == "runtime-error") {
        throw CommandFailure("runtime error during the recording; the recording so far is finished in " + directory);
    }
    if (report.stoppedBy == "session-stopped") {
        throw CommandFailure("the capture session stopped by itself; the recording so far is finished in " +
                             directory);
    }
    return 0;
}

} // namespace KorosCapture
