#pragma once

#include "Dispatch/CallGate.h"
#include "Platform/Simulated/Simulation.h"
#include "Platform/Sources/DeviceSource.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace KorosPlatform {

// Live capture for one session: a video thread painting test frames at the device's active
// format and frame duration, an audio thread producing a tone, and, for delayed starts and stops,
// a transition thread. Owned by the session; the source reaches it only through its Link.
class SimulatedCaptureRun final : public CaptureRun {
public:
    // What the source may use while the run lives: every call into the listener or the run from
    // another thread goes through gate, which the run closes before it dies.
    struct Link {
        CaptureRunListener* listener = nullptr;
        AVCaptureSession* session = nullptr;
        SimulatedCaptureRun* run = nullptr;
        CallGate gate;
        std::atomic<bool> capturing{false};
    };

    SimulatedCaptureRun(Simulation& simulation, const CaptureRunRequest& request);
    ~SimulatedCaptureRun() override;

    Transition start() override;
    Transition stop(bool mayDefer) override;

    // Ends the wait of a delayed start or stop.
    void completeTransitionNow();
    // Runs on the thread that disconnects `device`: a run capturing from it stops delivering and fails
    // with the reason, as a real session does when its camera is unplugged.
    void deviceWasDisconnected(const AVCaptureDevice* device);

private:
    void beginCapture();
    void endCapture();
    void launchTransition(bool starting, bool reportRuntimeError);
    void cancelTransition();
    void videoLoop();
    void audioLoop();
    // Sleeps until deadline or until capture ends; false when capture ends.
    template <class TimePoint>
    bool waitUntil(TimePoint deadline);

    Simulation& m_simulation;
    std::shared_ptr<Link> m_link;
    NSRef<AVCaptureDevice> m_videoDevice;
    NSRef<AVCaptureDevice> m_audioDevice;
    OSType m_pixelFormat;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_captureEnding = false;
    // Set by stop: a start completing afterwards (on another thread) must not begin capture.
    bool m_stopRequested = false;
    bool m_transitionComplete = false;
    bool m_transitionCancelled = false;
    std::thread m_videoThread;
    std::thread m_audioThread;
    std::thread m_transitionThread;
};

} // namespace KorosPlatform
