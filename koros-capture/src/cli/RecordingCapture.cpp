/*
 * Runs one planned recording from opening the devices to the finished temporary file, and returns
 * the report with what happened. The sinks log events and put media into a bounded queue, which
 * the writer empties into the Matroska file; the calling thread meanwhile polls for a reason to
 * stop, saves progress and shows the status line. Every time compared here comes from one
 * monotonic clock, in microseconds, with the session's start as zero for elapsed time. At the end
 * the session is stopped and the sinks released before the writer finishes, and only then are the
 * final counts read.
 */
#include "cli/RecordingCapture.h"

#include "backend/BackEndErrorLog.h"
#include "base/CommandFailure.h"
#include "base/DurationText.h"
#include "cli/StatusLine.h"
#include "base/TextEscape.h"
#include "recording/AudioStreamSink.h"
#include "recording/CaptureRun.h"
#include "recording/EventLog.h"
#include "recording/VideoStreamSink.h"
#include "report/EventsCsv.h"
#include "report/NumberText.h"
#include "report/SummaryJson.h"

#include <Time/MonotonicChronometer.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>

namespace KorosCapture {

namespace {

constexpr std::chrono::seconds START_TIMEOUT{10};
constexpr std::chrono::seconds STOP_TIMEOUT{10};
// The longest an interrupt, a write failure or a reached limit waits to be noticed; session errors
// wake the wait early.
constexpr std::chrono::milliseconds POLL{20};
constexpr std::chrono::milliseconds STATUS_PERIOD{250};
// How often events.csv.part grows and summary.json.part is rewritten while recording.
constexpr std::chrono::milliseconds PROGRESS_PERIOD{500};
// The encoder may fall this far behind before frames are dropped (in bytes: QueueBudgetBytes).
constexpr std::size_t QUEUE_ITEMS = 1024;

// Periods are added to clock readings, which count microseconds: 250 ms becomes 250000.
std::int64_t Microseconds(std::chrono::milliseconds period)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(period).count();
}

std::string StatusText(const RecordingPlan& plan, const EventLog::Counters& counters, double elapsed,
                       std::int64_t dropped, std::uint64_t bytes)
{
    std::string text = "recording " + FormatFixed(elapsed, 1) + " s";
    if (plan.duration) {
        text += " of " + FormatDuration(*plan.duration);
    }
    if (plan.videoTrack) {
        // A rate over the first fraction of a second says nothing yet.
        const std::string fps = elapsed >= 0.5 ? FormatFixed(static_cast<double>(counters.frames) / elapsed, 1) : "-";
        // "drops" adds the skipped frames from the event log to what the sinks dropped: 2 skipped
        // and 3 dropped show as 5. 60 frames in 2 s give 30.0 fps.
        text += "  frames " + std::to_string(counters.frames) +
                (plan.frames ? " of " + std::to_string(*plan.frames) : std::string()) + "  fps " + fps + "  drops " +
                std::to_string(counters.skipped + dropped);
    }
    if (plan.audioTrack) {
        text += "  audio " + FormatFixed(static_cast<double>(counters.audioMicroseconds) / 1e6, 2) + " s";
    }
    return text + "  " + FormatMegabytes(bytes);
}

// "for 3 s", "for 100 frames", "until Ctrl-C", and what is recorded from where.
std::string StartText(const RecordingPlan& plan, const std::string& directory)
{
    std::string text = "Recording into " + directory;
    if (plan.duration) {
        // With both limits set the text names both, as in "for 3 s or 100 frames", because
        // whichever is reached first ends the recording.
        text += " for " + FormatDuration(*plan.duration) + (plan.frames ? " or " + std::to_string(*plan.frames) + " frames" : "");
    } else if (plan.frames) {
        text += " for " + std::to_string(*plan.frames) + " frames";
    }
    text += plan.duration || plan.frames ? " (Ctrl-C stops)" : " until Ctrl-C";
    // Device ids and names come from drivers, so they are escaped here; the directory has to
    // arrive already escaped.
    const auto describe = [](const RecordingReport::Track& track) {
        return EscapeForTerminal(track.deviceId) + " (" + EscapeForTerminal(track.deviceName) + ")";
    };
    text += ": video ";
    if (plan.report.video) {
        // The report holds the rate as text, so it is parsed for display and shown as it stands if
        // it does not parse.
        const std::optional<FrameRate> rate = ParseFrameRate(plan.report.video->frameRate);
        text += describe(*plan.report.video) + " " + std::to_string(plan.report.video->width) + "x" +
                std::to_string(plan.report.video->height) + " at " +
                (rate ? DescribeFrameRate(*rate) : plan.report.video->frameRate) + " fps";
    } else {
        text += "none";
    }
    text += ", audio ";
    if (plan.report.audio) {
        text += describe(*plan.report.audio) + " " + std::to_string(plan.report.audio->sampleRate) + " Hz " +
                std::to_string(plan.report.audio->channels) + " ch";
    } else {
        text += "none";
    }
    return text;
}

// Why the recording has to stop now, the first reason in this order; none while it goes on.
std::optional<StopReason> StopReasonNow(bool interrupted, const SessionObserver::State& state, bool writeFailed,
                                        bool durationOver, bool framesDone)
{
    if (interrupted) {
        return StopReason::Interrupt;
    }
    // Tested before the plain stop, so a session that both failed and stopped is reported as
    // failed. Likewise, an interrupt in the same pass as the end of the duration counts as an
    // interrupt.
    if (state.runtimeErrors > 0) {
        return StopReason::RuntimeError;
    }
    if (state.stopped) {
        return StopReason::SessionStopped;
    }
    if (writeFailed) {
        return StopReason::WriteError;
    }
    if (durationOver) {
        return StopReason::Duration;
    }
    if (framesDone) {
        return StopReason::FrameCount;
    }
    return std::nullopt;
}

// What a killed recording leaves for `recover`: the events so far and a summary of the recording.
// A failed write is kept as the reason writing stopped, and the files are left alone from then on.
class ProgressFiles {
public:
    // Keeps references to the files, names and events, which must outlive this object; startedUs
    // is the zero point of the recorded seconds.
    ProgressFiles(OutputFiles& files, const RecordingNames& names, const EventLog& events, std::int64_t startedUs)
        : m_files(files)
        , m_names(names)
        , m_events(events)
        , m_startedUs(startedUs)
    {
    }

    // Has to come before the first Update, which appends its rows below the header written here.
    // The summary starts at 0 recorded seconds.
    void Begin(const RecordingReport& report)
    {
        attempt([&] {
            m_files.ReplaceTemporary(m_names.events, EventsCsvHeader());
            rewriteSummary(report, m_startedUs);
        });
    }

    void Update(const RecordingReport& report, std::int64_t nowUs)
    {
        attempt([&] {
            const std::vector<CaptureEvent> fresh = m_events.Since(m_eventsWritten);
            m_files.AppendTemporary(m_names.events, FormatEventsCsvRows(fresh));
            // Counted only after the append succeeded, and before the summary is rewritten, so a
            // failed summary does not lose count of rows already in the file. With 120 written and
            // 15 fresh, the next pass starts after event 135.
            m_eventsWritten += fresh.size();
            rewriteSummary(report, nowUs);
        });
    }

    const std::string& Failure() const noexcept { return m_failure; }
    std::size_t EventsWritten() const noexcept { return m_eventsWritten; }

private:
    template<class Write>
    void attempt(const Write& write)
    {
        // Once one write has failed the later ones are skipped, so the text kept is that of the
        // first failure. Exceptions other than CommandFailure pass through to the caller.
        if (!m_failure.empty()) {
            return;
        }
        try {
            write();
        } catch (const CommandFailure& error) {
            m_failure = error.what();
        }
    }

    void rewriteSummary(const RecordingReport& report, std::int64_t nowUs)
    {
        // Works on a copy: the interim figures and the "still recording" reason must not end up in
        // the report that CaptureRecording goes on filling.
        RecordingReport progress = report;
        const EventLog::Counters counters = m_events.CurrentCounters();
        progress.statistics.frames = counters.frames;
        progress.statistics.skipped = counters.skipped;
        progress.statistics.decodeErrors = counters.decodeErrors;
        progress.statistics.audioBuffers = counters.audioBuffers;
        progress.statistics.audioMicroseconds = counters.audioMicroseconds;
        progress.statistics.audioBytes = counters.audioBytes;
        progress.recordedSeconds = static_cast<double>(nowUs - m_startedUs) / 1e6;
        progress.stoppedBy = StopReason::Recording;
        m_files.ReplaceTemporary(m_names.summary, DumpJson(BuildSummaryJson(progress)));
    }

    OutputFiles& m_files;
    const RecordingNames& m_names;
    const EventLog& m_events;
    const std::int64_t m_startedUs;
    // Rows in the events file without its header, and so also the position in the event log where
    // the next batch begins.
    std::size_t m_eventsWritten = 0;
    std::string m_failure;
};

} // namespace

CapturedRecording CaptureRecording(const CaptureBackend& backend, const RecordingPlan& plan, OutputFiles& files,
                                   const InterruptSignal& interrupt, bool quiet)
{
    CapturedRecording captured;
    RecordingReport& report = captured.report;
    report = plan.report;
    captured.names = plan.names;

    const auto clock = std::make_shared<const Pellix::Time::MonotonicChronometer>();
    EventLog events;
    // Shared by both sinks and the writer, and bounded by bytes as well as items, since video
    // frames and audio buffers differ widely in size.
    BoundedQueue<MediaItem> queue(QUEUE_ITEMS, QueueBudgetBytes(plan.videoTrack, plan.audioTrack));
    VideoStreamSink videoSink(events, queue, *clock);
    if (plan.frames) {
        videoSink.LimitFrames(*plan.frames);
    }
    AudioStreamSink audioSink(events, queue, *clock);
    // A kind that is not planned gets a null sink here. Both sink objects exist all the same, so
    // their drop counts can be read below without asking.
    StreamSubscription subscription("koros-capture", plan.videoTrack ? &videoSink : nullptr,
                                    plan.audioTrack ? &audioSink : nullptr);

    // The device is null for a kind that is not recorded; its track name is then empty.
    const TrackNames trackNames{plan.video.device != nullptr ? plan.video.device->name : "",
                                plan.audio.device != nullptr ? plan.audio.device->name : ""};
    auto matroska = std::make_unique<MatroskaWriter>(files.TemporaryPath(plan.names.recording).string(),
                                                     plan.videoTrack, plan.audioTrack, trackNames);
    const BackEndErrorLog backEndErrors;
    CaptureRun run(backend, plan.CaptureUnits(), clock, subscription);
    // Must come before the move on the next line, which leaves this pointer null. The origin is
    // read from the same clock the run is given.
    matroska->SetOriginUs(clock->GetTime());
    RecordingWriter writer(std::move(matroska), queue);
    run.Start();
    report.runStartUs = run.RunStartUs();

    run.AwaitStart(START_TIMEOUT, interrupt, backEndErrors, "; nothing was recorded");
    // These do not end the recording; they are kept for the report.
    for (const std::string& problem : subscription.Problems()) {
        report.problems.push_back(problem);
    }
    const std::int64_t startedUs = run.Observer().Current().startedAtUs;
    // The buffer is zeroed and its last byte withheld from gethostname, which may cut a long name
    // without ending it, so the text is always terminated.
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) == 0) {
        report.hostName = host.data();
    }
    // Turns the monotonic start into wall-clock time by going back from now: if 200 ms have passed
    // at 12:00:05.0, the start was 12:00:04.8. The maximum keeps a start later than the reading
    // from moving the result into the future.
    report.startedAt = FormatIsoTime(std::chrono::system_clock::now() -
                                     std::chrono::microseconds(std::max<std::int64_t>(0, clock->GetTime() - startedUs)));
    // Without a duration the end is the largest value, which the clock does not reach. Starting at
    // 5000000 with 3 s to record, it is 8000000.
    const std::int64_t endUs =
        plan.duration ? startedUs + plan.duration->count() : std::numeric_limits<std::int64_t>::max();
    if (!quiet) {
        // A recording with its own name is shown by its file path, one with the default name by
        // its folder.
        const bool ownName = plan.names.recording != RecordingNames().recording;
        const std::filesystem::path target = ownName ? files.FinalPath(plan.names.recording) : files.Directory();
        std::fprintf(stderr, "%s\n", StartText(plan, EscapeForTerminal(target.string())).c_str());
    }

    ProgressFiles progress(files, plan.names, events, startedUs);
    {
        StatusLine status(!quiet);
        // Both are due at the start, so the first pass already saves progress and, unless it
        // stops, shows the status.
        std::int64_t nextStatusUs = startedUs;
        std::int64_t nextProgressUs = startedUs;
        progress.Begin(report);
        for (;;) {
            const SessionObserver::State state = run.Observer().WaitFor(
                [](const SessionObserver::State& current) { return current.runtimeErrors > 0 || current.stopped; },
                POLL);
            const std::int64_t nowUs = clock->GetTime();
            if (nowUs >= nextProgressUs) {
                // Done before the stop check, so that a write failing here ends the recording in
                // this same pass.
                progress.Update(report, nowUs);
                // Counted from now rather than from the time it was due, so a slow write is not
                // followed by a burst of catching up.
                nextProgressUs = nowUs + Microseconds(PROGRESS_PERIOD);
            }
            const std::optional<StopReason> stop = StopReasonNow(
                interrupt.Raised(), state, writer.HasFailed() || !progress.Failure().empty(), nowUs >= endUs,
                videoSink.LimitReached());
            if (stop) {
                report.stoppedBy = *stop;
                break;
            }
            if (status.Enabled() && nowUs >= nextStatusUs) {
                std::error_code ignored;
                // With the error code given, file_size returns the largest value instead of
                // throwing; it is shown as 0 bytes, and the recording goes on.
                const std::uintmax_t bytes = std::filesystem::file_size(files.TemporaryPath(plan.names.recording), ignored);
                status.Show(StatusText(plan, events.CurrentCounters(), static_cast<double>(nowUs - startedUs) / 1e6,
                                       videoSink.Dropped() + audioSink.Dropped(),
                                       bytes == static_cast<std::uintmax_t>(-1) ? 0 : bytes));
                nextStatusUs = nowUs + Microseconds(STATUS_PERIOD);
            }
        }
    }
    // Taken before the stop, so that waiting for the session to end, up to 10 s, does not count as
    // recorded time.
    report.recordedSeconds = static_cast<double>(clock->GetTime() - startedUs) / 1e6;
    // A session that does not confirm its stop in time is only noted as a problem; what was
    // recorded is still finished.
    if (!run.Stop(STOP_TIMEOUT)) {
        report.problems.push_back("the session did not report its stop within " +
                                  std::to_string(STOP_TIMEOUT.count()) + " s");
    }
    // Comes before Finish, so that the sinks add nothing more to the queue while the writer
    // completes the file.
    subscription.Release();
    captured.outcome = writer.Finish();
    // Read again after the stop, so errors raised while stopping count too. The logged reason is
    // added only when the session itself reported an error.
    report.runtimeErrors = run.Observer().Current().runtimeErrors;
    if (report.runtimeErrors > 0) {
        report.runtimeErrorReason = backEndErrors.FirstError();
    }
    // A progress failure wins over the writer's own; with neither, the text stays empty.
    captured.writeFailure = progress.Failure().empty() ? captured.outcome.failure : progress.Failure();
    // May hold more events than the progress file, as the last ones came after the final update.
    // With 500 here and 480 in eventsWritten, the last 20 are still to be appended.
    report.events = events.Snapshot();
    report.videoDropped = videoSink.Dropped();
    report.audioDropped = audioSink.Dropped();
    captured.eventsWritten = progress.EventsWritten();
    return captured;
}

} // namespace KorosCapture
