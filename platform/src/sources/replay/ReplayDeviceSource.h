#pragma once

#include "ReplayOptions.h"
#include "ReplayRecording.h"

#include "Platform/Sources/DeviceSource.h"

#include <memory>
#include <vector>

namespace KorosPlatform::Replay {

// What the source keeps for each of its devices: the recording it plays and, when it plays audio, the
// format the recorded samples have.
struct ReplayDeviceData final : DeviceSourceData {
    std::shared_ptr<const ReplayRecording> recording;
    bool playsVideo = false;
    bool playsAudio = false;
    NSRef<AVCaptureDeviceFormat> recordedAudioFormat;
};

// Recordings as devices: each recording's devices under "replay:<recorded ID>", with the recorded names
// and settings, the recorded ones first (ReplayedSettingOrder); a session plays back the recorded frames
// (scaled to the chosen setting's size), skipped frames, decode errors and audio buffers with their
// recorded timing (ReplayCaptureRun).
class ReplayDeviceSource final : public DeviceSource {
public:
    ReplayDeviceSource(std::vector<ReplayRecording> recordings, ReplayOptions options);

    std::vector<NSRef<AVCaptureDevice>> presentDevices() override;
    std::unique_ptr<CaptureRun> createRun(const CaptureRunRequest& request) override;

private:
    ReplayOptions m_options;
    std::vector<NSRef<AVCaptureDevice>> m_devices;
};

// The source KOROS_REPLAY and KOROS_REPLAY_OPTIONS describe; null, with the reason logged at ERROR,
// when a recording cannot be replayed.
DeviceSource* MakeReplayDeviceSource();

} // namespace KorosPlatform::Replay
