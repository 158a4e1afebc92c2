#pragma once

#include "ReplayOptions.h"
#include "ReplayRecording.h"

#include "Platform/AVFoundation/AVCaptureDevice.h"
#include "Platform/AVFoundation/AVCaptureDeviceFormat.h"
#include "Platform/Sources/DeviceSource.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace KorosPlatform::Replay {

// Plays recordings back for one session: a video thread delivering the recorded frames (at the size of the
// video device's active format, scaled when that is not the recorded one), skipped frames and decode
// errors, an audio thread the recorded audio buffers, each at its recorded time from the start (scaled by
// the speed; with speed=max as soon as the delegate calls of the one before have run). The start is when
// the video thread has its first frame ready: with a start offset it decodes from the key frame at or
// before it without delivering, so the first frame comes at its own time and the rest keep the recorded
// pacing.
// Each stream ends after the recording's last event unless the options loop. Owned by the session; it
// shares the recordings with their devices, so a device may go while its recording plays. The listener is
// called on the video and audio threads, never after stop has returned.
class ReplayCaptureRun final : public CaptureRun {
public:
    struct Plan {
        // Null for a medium the session does not take from a replayed device.
        std::shared_ptr<const ReplayRecording> video;
        // The device whose active format gives the size of the frames delivered; null for the recorded size.
        NSRef<AVCaptureDevice> videoDevice;
        std::shared_ptr<const ReplayRecording> audio;
        NSRef<AVCaptureDeviceFormat> audioFormat;
    };

    ReplayCaptureRun(CaptureRunListener* listener, Plan plan, ReplayOptions options);
    ~ReplayCaptureRun() override;

    Transition start() override;
    Transition stop(bool mayDefer) override;

private:
    using Clock = std::chrono::steady_clock;

    void videoLoop();
    void audioLoop();
    // Sets the start of the timeline when it is not set yet; returns it.
    Clock::time_point beginTimeline();
    // The start of the timeline once the video thread has set it; null when the run ends first.
    std::optional<Clock::time_point> waitForTimeline();
    // Waits until the event's place on the timeline; false when the run ends first.
    bool waitForTurn(Clock::time_point start, std::int64_t offsetUs);
    // With speed=max: waits until the delegate has taken the buffer; false when the run ends first.
    bool waitForDelivery(const CaptureRunListener::DeliveryCounts& counts);
    bool ending();
    // Where an event of `cycle` lies from the start, in recorded microseconds; null before the start offset.
    std::optional<std::int64_t> offsetOf(const ReplayRecording& recording, const RecordedEvent& event,
                                         std::int64_t cycle) const;

    CaptureRunListener* const m_listener;
    const Plan m_plan;
    const ReplayOptions m_options;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_ending = false;
    bool m_running = false;
    std::optional<Clock::time_point> m_timelineStart;
    std::thread m_videoThread;
    std::thread m_audioThread;
};

} // namespace KorosPlatform::Replay
