/*
 * Captures from one video device until a first frame arrives, then writes it as a PNG and reports
 * it as JSON or text. The back end delivers into the sink through the subscription, while this
 * thread starts the run, polls the sink and stops the run. Only after the stop is the frame
 * checked, encoded and written, so a missing frame also ends the capture in order before it
 * raises.
 */
#include "cli/SnapshotCommand.h"

#include "backend/DeviceCatalog.h"
#include "backend/DeviceSelection.h"
#include "backend/LoadedBackend.h"
#include "base/CommandFailure.h"
#include "base/InterruptSignal.h"
#include "base/TextEscape.h"
#include "recording/CaptureRun.h"
#include "recording/FirstFrameSink.h"
#include "recording/OutputFiles.h"
#include "report/PngEncoding.h"
#include "base/JsonText.h"

#include <Interfaces/CaptureType.h>
#include <Interfaces/IVideoCaptureSettings.h>
#include <Time/MonotonicChronometer.h>

#include <filesystem>
#include <iostream>
#include <optional>

namespace KorosCapture {

namespace {

// Given separately to the start, the wait for the frame and the stop, so a slow start takes
// nothing from the frame's ten seconds.
constexpr std::chrono::seconds FRAME_TIMEOUT{10};
// The length of one wait on the sink; between waits the loop looks at the interrupt, the deadline
// and the run's errors.
constexpr std::chrono::milliseconds POLL{20};

} // namespace

int RunSnapshotCommand(const CommonOptions& options, const SnapshotOptions& snapshot)
{
    const LoadedBackend loaded(options);
    const DeviceCatalog::Choice choice =
        loaded.Catalog().Choose(DeviceSelection::Parse(snapshot.video), Koros::CaptureType::CAPTURE_VIDEO,
                                VideoWish{snapshot.size, std::nullopt});
    // At the rate record chooses, not the setting's highest: one frame needs no 240 fps, and PipeWire's
    // test video source crashes when a stream of 1080p at 240 fps stops.
    if (const std::optional<FrameRate> rate = DeviceCatalog::DefaultFrameRate(*choice.setting)) {
        dynamic_cast<Koros::IVideoCaptureSettings&>(*choice.setting->settings).SetFrameRate(*rate);
    }

    const std::filesystem::path target(snapshot.outputFile);
    // For "out/shot.png" the folder is "out" and the name "shot.png"; a bare "shot.png" has an
    // empty parent path.
    const std::string name = target.filename().string();
    OutputFiles files(target.parent_path(), {name}, snapshot.force);

    const auto clock = std::make_shared<const Pellix::Time::MonotonicChronometer>();
    // Declared before the subscription and the run, as the subscription holds its address:
    // destruction goes in reverse, so the sink is the last of the three to go, also when something
    // below throws.
    FirstFrameSink sink;
    StreamSubscription subscription("koros-capture snapshot", &sink, nullptr);
    std::vector<CaptureRun::Unit> units;
    units.emplace_back(choice.device->device, choice.setting->settings);
    const InterruptSignal interrupt;
    const BackEndErrorLog backEndErrors;
    CaptureRun run(loaded.Backend(), std::move(units), clock, subscription);
    run.Start();
    run.AwaitStart(FRAME_TIMEOUT, interrupt, backEndErrors, "");
    // Throws on the first problem, so later ones are not reported.
    for (const std::string& problem : subscription.Problems()) {
        throw CommandFailure(problem);
    }
    Pellix::SP<const Pellix::Proc::IDataVideo> frame;
    const auto deadline = std::chrono::steady_clock::now() + FRAME_TIMEOUT;
    // An interrupt or a runtime error ends the wait early; without a frame both lead to the same
    // failure as the deadline.
    while (!frame && !interrupt.Raised() && std::chrono::steady_clock::now() < deadline &&
           run.Observer().Current().runtimeErrors == 0) {
        frame = sink.WaitForFrame(POLL);
    }
    run.Stop(FRAME_TIMEOUT);
    subscription.Release();
    if (!frame) {
        const int errors = sink.DecodeErrors();
        throw CommandFailure("no frame arrived from " + EscapeForTerminal(choice.device->id) +
                             (errors > 0 ? " (" + std::to_string(errors) + " could not be decoded)" : ""));
    }
    files.WriteFile(name, EncodePng(*frame));
    // The size reported is the frame's own, not the one the setting lists.
    const Pellix::Conf::FrameInfo info = frame->GetFrameInfo();
    if (options.json) {
        std::cout << DumpJson({{"schemaVersion", JSON_SCHEMA_VERSION},
                               {"file", files.FinalPath(name).string()},
                               {"device", choice.device->id},
                               {"settingIndex", choice.setting->index},
                               {"width", info.width},
                               {"height", info.height},
                               {"timestampUs", frame->GetTimestamp()}});
    } else if (!options.quiet) {
        std::cout << "Wrote " << EscapeForTerminal(files.FinalPath(name).string()) << " (" << info.width << "x"
                  << info.height << ", from " << EscapeForTerminal(choice.device->id) << " setting "
                  << choice.setting->index << ")\n";
    }
    return 0;
}

} // namespace KorosCapture
