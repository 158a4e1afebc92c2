/*
 * Serves a live picture of one video device over HTTP until Ctrl-C or a failure. The capture is
 * planned like a recording without audio; frames then go from the subscription to the sink,
 * through the encoder into the shared pictures, and from there to the server's viewers. The
 * calling thread moves no frames: after the start it only watches for an interrupt, a session
 * error or an encoder failure. Server, encoder, run and subscription are shut down in that order,
 * and a failure seen while watching is raised only afterwards.
 */
#include "cli/PreviewCommand.h"

#include "backend/BackEndErrorLog.h"
#include "backend/LoadedBackend.h"
#include "base/CommandFailure.h"
#include "base/InterruptSignal.h"
#include "cli/RecordingPlan.h"
#include "base/TextEscape.h"
#include "preview/LatestPicture.h"
#include "preview/PreviewEncoder.h"
#include "preview/PreviewFrameSink.h"
#include "preview/PreviewPage.h"
#include "preview/PreviewServer.h"
#include "recording/CaptureRun.h"
#include "base/JsonText.h"

#include <Interfaces/CaptureType.h>
#include <Time/MonotonicChronometer.h>

#include <boost/rational.hpp>

#include <cstdio>
#include <iostream>

namespace KorosCapture {

namespace {

constexpr std::chrono::seconds START_TIMEOUT{10};
constexpr std::chrono::seconds STOP_TIMEOUT{10};
// Also the longest an interrupt or an encoder failure goes unnoticed, since the wait itself wakes
// early only for the session's state.
constexpr std::chrono::milliseconds POLL{50};
// Viewers of the stream at once; each holds a request thread and at most one picture.
constexpr int SEATS = 8;

// Chosen as `record --no-audio` chooses its video device and setting.
RecordOptions VideoOnly(const PreviewOptions& preview)
{
    // Duration and frame count stay unset, so the plan gets no end of its own; noAudio keeps the
    // default microphone out.
    RecordOptions wanted;
    wanted.video = preview.video;
    wanted.size = preview.size;
    wanted.frameRate = preview.frameRate;
    wanted.frameRateText = preview.frameRateText;
    wanted.noAudio = true;
    return wanted;
}

// Runs whenever the server asks for the numbers, while frames may still be arriving. The sink's
// and the encoder's counts are copied one after the other, so their sums can differ by frames
// counted in between.
std::string StatsText(const RecordingPlan& plan, const FrameRate& rate, const PreviewFrameSink& sink,
                      const PreviewEncoder& encoder, const LatestPicture& pictures)
{
    const PreviewCounts counts = sink.Counts();
    const PreviewEncoder::Counts encoded = encoder.Current();
    nlohmann::json intervals = nlohmann::json::array();
    for (const std::int64_t interval : counts.intervalsUs) {
        // Microseconds become milliseconds with their fraction kept: 33367 gives 33.367.
        intervals.push_back(static_cast<double>(interval) / 1000.0);
    }
    // The nominal interval is what the chosen rate promises, to compare the measured ones with:
    // 30000/1001 fps gives about 33.367 ms. Frames that were not encoded are counted in two
    // places, "replaced" by the sink and the other reasons by the encoder.
    return DumpJson({{"schemaVersion", JSON_SCHEMA_VERSION},
                     {"device", {{"id", plan.video.device->id}, {"name", plan.video.device->name}}},
                     {"setting",
                      {{"index", plan.video.setting->index},
                       {"width", plan.video.setting->width},
                       {"height", plan.video.setting->height},
                       {"frameRate", FormatFrameRate(rate)}}},
                     {"fps", counts.fps},
                     {"nominalIntervalMs", 1000.0 / boost::rational_cast<double>(rate)},
                     {"frames", counts.frames},
                     {"skipped", counts.skipped},
                     {"decodeErrors", counts.decodeErrors},
                     {"encoded", encoded.encoded},
                     {"notEncoded",
                      {{"replaced", counts.replaced},
                       {"overDisplayRate", encoded.overDisplayRate},
                       {"unwatched", encoded.unwatched},
                       {"unreadable", encoded.rejected}}},
                     {"viewers", pictures.Viewers()},
                     {"seats", pictures.Seats()},
                     {"intervalsMs", intervals}});
}

} // namespace

int RunPreviewCommand(const CommonOptions& options, const PreviewOptions& preview)
{
    const LoadedBackend loaded(options);
    // Only for the default device; a device named with --video is left to PlanRecording to find or
    // refuse.
    if (!preview.video && loaded.Catalog().DefaultDevice(Koros::CaptureType::CAPTURE_VIDEO) == nullptr) {
        throw CommandFailure("there is no video device to preview");
    }
    const RecordingPlan plan = PlanRecording(loaded.Catalog(), VideoOnly(preview));
    const FrameRate rate = plan.videoTrack->frameRate;
    if (!options.quiet) {
        for (const std::string& note : plan.notes) {
            std::fprintf(stderr, "koros-capture: %s\n", EscapeForTerminal(note).c_str());
        }
    }

    const std::string setting = std::to_string(plan.video.setting->width) + "x" +
                                std::to_string(plan.video.setting->height) + " at " + DescribeFrameRate(rate) +
                                " fps (setting " + std::to_string(plan.video.setting->index) + ")";
    // The order of these locals matters: later ones use earlier ones, and destruction runs
    // backwards. If the start below throws, the Stop calls are skipped, yet server and encoder
    // still go before the sink and the pictures.
    LatestPicture pictures(SEATS);
    PreviewFrameSink sink;
    StreamSubscription subscription("koros-capture preview", &sink, nullptr);
    PreviewEncoder encoder(sink, pictures);
    // The lambda captures by reference, so everything it names has to be declared before the
    // server.
    PreviewServer server(PreviewPage({plan.video.device->id, plan.video.device->name, setting}), pictures,
                         [&] { return StatsText(plan, rate, sink, encoder, pictures); }, {});
    // Bound before the camera opens: a port in use is refused without touching the device.
    const std::uint16_t port = server.Start(preview.listen);
    if (!preview.listen.IsLoopback()) {
        // Said even with --quiet: this is the one thing about the preview that can hurt.
        std::fprintf(stderr,
                     "koros-capture: warning: %s is not a loopback address: anyone who can reach it can watch "
                     "this camera, without a password\n",
                     preview.listen.Authority(port).c_str());
    }

    const BackEndErrorLog backEndErrors;
    const auto clock = std::make_shared<const Pellix::Time::MonotonicChronometer>();
    // Made before the session starts, so that Ctrl-C is already seen while the camera opens.
    const InterruptSignal interrupt;
    CaptureRun run(loaded.Backend(), plan.CaptureUnits(), clock, subscription);
    run.Start();
    run.AwaitStart(START_TIMEOUT, interrupt, backEndErrors, "");
    // Throws on the first problem and passes when there is none. A recording only notes such
    // problems in its report; here the video stream is all there is.
    for (const std::string& problem : subscription.Problems()) {
        throw CommandFailure(problem);
    }
    const std::string url = "http://" + preview.listen.Authority(port) + "/";
    if (!options.quiet) {
        // Goes to stdout, unlike the notes and the warning, and is flushed at once so that a
        // program reading a pipe gets the address.
        std::cout << "Preview of " << EscapeForTerminal(plan.video.device->id) << " ("
                  << EscapeForTerminal(plan.video.device->name) << ") " << setting << " at " << url
                  << " (the stream alone: " << url << "stream.mjpg); Ctrl-C stops" << std::endl;
    }
    std::string failure;
    while (!interrupt.Raised()) {
        const SessionObserver::State state = run.Observer().WaitFor(
            [](const SessionObserver::State& now) { return now.runtimeErrors > 0 || now.stopped; }, POLL);
        if (state.runtimeErrors > 0 || state.stopped) {
            // The back end's first logged error says more than the state does; without one the
            // text depends on whether the session stopped or only reported errors.
            failure = "runtime error during the preview: " +
                      backEndErrors.FirstError().value_or(state.stopped ? "the session stopped" : "the session failed");
            break;
        }
        failure = encoder.Current().failure;
        if (!failure.empty()) {
            break;
        }
    }
    // The server goes first, so that viewers no longer ask for pictures or numbers while their
    // sources shut down.
    server.Stop();
    encoder.Stop();
    run.Stop(STOP_TIMEOUT);
    subscription.Release();
    // After an interrupt the text is still empty, and the command ends with status 0.
    if (!failure.empty()) {
        throw CommandFailure(failure);
    }
    return 0;
}

} // namespace KorosCapture
