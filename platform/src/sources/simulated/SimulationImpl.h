#pragma once

#include "Platform/Simulated/Simulation.h"
#include "Platform/Sources/DeviceSource.h"
#include "SimulatedCaptureRun.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace KorosPlatform {

// The simulated device source: the state Simulation controls, the seam's calls, what runs report and the
// hot-plug thread. Thread-safe; mutex guards the device list, faults, settings and records and is never
// held while calling out (notifications, delegates). Owned by its Simulation, which lives as long as the
// process.
struct Simulation::Impl final : DeviceSource {
    static constexpr std::size_t MaxLogEntries = 10000;
    static constexpr const char* HotplugCameraID = "sim-hotplug-camera";

    // The devices of KOROS_SIMULATED_DEVICES; hot-plug is started by the owner once it is made.
    explicit Impl(Simulation& owner);
    ~Impl() override;

    // The seam; on the capture model's threads.
    std::vector<NSRef<AVCaptureDevice>> presentDevices() override;
    std::unique_ptr<CaptureRun> createRun(const CaptureRunRequest& request) override;
    bool approve(ControlCall call, const AVCaptureDevice* device) override;
    void configurationDidChange(const ConfigurationChange& change) override;

    static DeviceSpec hotplugCamera();
    std::vector<NSRef<AVCaptureDevice>> makeDevices(const std::vector<DeviceSpec>& described);
    std::vector<std::shared_ptr<SimulatedCaptureRun::Link>> links() const;

    // For runs, on their threads.
    void registerRun(const std::shared_ptr<SimulatedCaptureRun::Link>& link);
    void unregisterRun(const SimulatedCaptureRun::Link* link);
    void countDelivery(CMMediaType mediaType, const CaptureRunListener::DeliveryCounts& counts);
    std::chrono::milliseconds transitionDelay() const;

    // `connected`: whether the camera is there when the thread begins. Stopping leaves the camera as it is.
    void startHotplug(std::chrono::milliseconds period, bool connected);
    void stopHotplug();

    Simulation& owner;

    mutable std::mutex mutex;
    std::vector<NSRef<AVCaptureDevice>> devices;
    std::set<Fault> faults;
    CMTime audioBufferDuration = CMTimeMake(10, 1000);
    bool manualMode = false;
    std::chrono::milliseconds transitionDelayValue{50};
    std::deque<ConfigurationCall> log;
    std::vector<std::shared_ptr<SimulatedCaptureRun::Link>> runLinks;

    std::atomic<std::int64_t> deliveredVideo{0};
    std::atomic<std::int64_t> droppedVideo{0};
    std::atomic<std::int64_t> deliveredAudio{0};

    // The listing pause point; its own mutex, so that a paused listing leaves the device list free.
    mutable std::mutex pauseMutex;
    mutable std::condition_variable pauseChanged;
    // Listings still to pass before the pause; none when no pause is armed.
    std::optional<int> listingsBeforePause;
    bool listingPaused = false;

private:
    // Runs on the hot-plug thread; notifications are posted from it.
    void hotplugLoop(bool connected);

    // The hot-plug thread; its own mutex so that it can post while the device list is free.
    std::mutex m_hotplugMutex;
    std::condition_variable m_hotplugWake;
    std::optional<std::chrono::milliseconds> m_hotplugPeriod;
    bool m_hotplugStopping = false;
    std::thread m_hotplugThread;
};

} // namespace KorosPlatform
