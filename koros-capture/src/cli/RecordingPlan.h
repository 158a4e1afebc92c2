#pragma once

#include "backend/DeviceCatalog.h"
#include "cli/RecordCommand.h"
#include "cli/RecordingNames.h"
#include "recording/CaptureRun.h"
#include "recording/MatroskaWriter.h"
#include "report/RecordingReport.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace KorosCapture {

// What `record` captures, decided before anything runs. Points into the catalog, which must outlive it.
struct RecordingPlan {
    struct Unit {
        const DeviceDescription* device = nullptr;
        const SettingDescription* setting = nullptr;
    };

    // A unit without a device is not recorded.
    Unit video;
    Unit audio;
    std::optional<VideoTrackSpec> videoTrack;
    std::optional<AudioTrackSpec> audioTrack;
    std::optional<std::chrono::microseconds> duration;
    std::optional<std::int64_t> frames;
    // The tracks and the requested time; what the capture adds comes later.
    RecordingReport report;
    RecordingNames names;
    // What the user should know before the recording starts, said once each.
    std::vector<std::string> notes;

    std::vector<CaptureRun::Unit> CaptureUnits() const;
};

// Chooses the devices and settings (by default the first camera and the first microphone) and sets the
// video setting's frame rate. Raises CommandFailure when there is nothing to record and UsageError for
// --fps without video.
RecordingPlan PlanRecording(const DeviceCatalog& catalog, const RecordOptions& options);

} // namespace KorosCapture
