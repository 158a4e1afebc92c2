#pragma once

#include "DevicePipeline.h"
#include "DevicePipelineObserver.h"
#include "Platform/Sources/DeviceSource.h"
#include "GstDeviceRecord.h"
#include "GstHandle.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace KorosPlatform {

// The pipelines of one running session: one per input device, all on one clock. Reaches the
// session only through its listener, and never after stop() returned.
//
// A device's pipeline is built when its configuration lock is first released after the start
// (the plug-in sets the active format and frame duration right after startRunning), or, for a
// device nobody configures, once ConfigurationGrace has passed: so a camera opens once, in the
// format it is wanted in, and no frame of the default format reaches the outputs.
//
// Locks: m_transitionMutex keeps start, stop, rebuilds and removals apart (and may be held while
// a pipeline shuts down, so the pipelines' own threads never take it); m_stateMutex guards the
// small state the pipelines' threads read and write, and is never held while calling out.
class SessionCapture final : public DevicePipelineObserver {
public:
    static constexpr std::chrono::milliseconds ConfigurationGrace{100};

    // Why a device's failure is the loss of its server ("the PipeWire server went away"), or empty;
    // from a pipeline's bus thread.
    using ServerLoss = std::function<std::string(const GstDeviceRecord& record)>;

    SessionCapture(const CaptureRunRequest& request, DeviceSource* source, GstClock* clock, ServerLoss serverLoss);
    ~SessionCapture() override;

    SessionCapture(const SessionCapture&) = delete;
    SessionCapture& operator=(const SessionCapture&) = delete;

    // Pending: runDidStart follows once every pipeline is PLAYING; a pipeline that cannot be
    // built is a runtime error. Done: nothing to capture from.
    CaptureRun::Transition start();
    void stop();

    // A device's active formats or frame duration may have changed: its pipeline is built, or
    // rebuilt when what it captures differs. From the thread that released the configuration lock.
    void deviceConfigurationDidChange(const AVCaptureDevice* device);
    // From the device source's monitor thread: capture fails with a runtime error, whose reason
    // ends with why when the source knows it (its server went away).
    void deviceWasRemoved(const AVCaptureDevice* device, const std::string& why);

    // DevicePipelineObserver.
    void pipelineDelivers(DevicePipeline& pipeline, CMSampleBufferRef sampleBuffer, CMMediaType mediaType,
                          bool dropped) override;
    void pipelineIsPlaying(DevicePipeline& pipeline) override;
    void pipelineFailed(DevicePipeline& pipeline, const std::string& reason) override;

private:
    struct Input {
        NSRef<AVCaptureDevice> device;
        std::shared_ptr<GstDeviceRecord> record;
        bool video = false;
        bool audio = false;
        // Its pipeline was built once (it may have been retired since).
        bool launched = false;
        std::unique_ptr<DevicePipeline> pipeline;
    };

    DevicePipelineConfig configFor(const Input& input) const;
    // Caller holds m_transitionMutex. Builds, registers and plays a pipeline for input; a failure
    // fails the run.
    void launch(Input& input);
    // Runs on the grace thread.
    void launchAfterGrace();
    void retire(Input& input);
    void failRun(const std::string& reason);
    bool isCurrent(const DevicePipeline& pipeline) const;

    // "The device <id> was disconnected", and why when it is known.
    static std::string disconnectedReason(const std::string& deviceID, const std::string& why);

    CaptureRunListener* const m_listener;
    const ServerLoss m_serverLoss;
    const char* m_videoFormatName = "BGRA";
    GstHandle<GstClock> m_clock;

    std::mutex m_transitionMutex;
    std::vector<Input> m_inputs;
    bool m_begun = false;
    std::thread m_graceThread;
    std::condition_variable m_graceWake; // with m_stateMutex

    mutable std::mutex m_stateMutex;
    std::set<const DevicePipeline*> m_current;
    std::set<const DevicePipeline*> m_playing;
    bool m_starting = false;
    bool m_started = false;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_stopped{false};
};

} // namespace KorosPlatform
