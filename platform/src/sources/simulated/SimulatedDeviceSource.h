#pragma once

#include "Platform/Sources/DeviceSource.h"
#include "Platform/Simulated/Simulation.h"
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

// The simulated devices and everything Simulation controls. Thread-safe; mutex guards the device
// list, faults, settings and records, never held while calling out (notifications, delegates).
class SimulatedDeviceSource final : public DeviceSource {
public:
    SimulatedDeviceSource();
    ~SimulatedDeviceSource() override;

    std::vector<NSRef<AVCaptureDevice>> presentDevices() override;
    std::unique_ptr<CaptureRun> createRun(const CaptureRunRequest& request) override;
    bool approve(ControlCall call, const AVCaptureDevice* device) override;
    void configurationDidChange(const ConfigurationChange& change) override;

    void reset();
    void setDevices(std::vector<DeviceSpec> devices);
    NSRef<AVCaptureDevice> connectDevice(const DeviceSpec& device);
    bool disconnectDevice(const std::string& uniqueID);
    bool setDeviceMediaTypes(const std::string& uniqueID, std::vector<CMMediaType> mediaTypes);
    NSRef<AVCaptureDevice> deviceWithUniqueID(const std::string& uniqueID) const;
    void setHotplugPeriod(std::optional<std::chrono::milliseconds> period);
    void pauseListing(int skipped);
    bool waitForPausedListing(std::chrono::milliseconds timeout);
    void resumeListing();

    void setFault(Fault fault, bool enabled);
    void clearFaults();
    bool hasFault(Fault fault) const;
    void setAudioBufferDuration(CMTime duration);
    CMTime audioBufferDuration() const;
    void setManualMode(bool manual);
    bool isManualMode() const;
    void setTransitionDelay(std::chrono::milliseconds delay);
    std::chrono::milliseconds transitionDelay() const;

    bool push(CMSampleBufferRef sampleBuffer, CMMediaType mediaType, bool dropped);
    void postRuntimeError(AVCaptureSession* session);
    void completePendingTransitions();

    int runningSessionCount() const;
    std::vector<ConfigurationCall> configurationLog() const;
    void clearConfigurationLog();
    std::int64_t deliveredCount(CMMediaType mediaType) const;
    std::int64_t droppedVideoCount() const;

    // For runs.
    void registerRun(const std::shared_ptr<SimulatedCaptureRun::Link>& link);
    void unregisterRun(const SimulatedCaptureRun::Link* link);
    void countDelivery(CMMediaType mediaType, const CaptureRunListener::DeliveryCounts& counts);

private:
    static constexpr std::size_t MaxLogEntries = 10000;

    std::vector<std::shared_ptr<SimulatedCaptureRun::Link>> links() const;
    // `connected`: whether the camera is there when the loop begins.
    void startHotplug(std::chrono::milliseconds period, bool connected);
    void hotplugLoop(bool connected);
    void stopHotplug();

    mutable std::mutex m_mutex;
    std::vector<NSRef<AVCaptureDevice>> m_devices;
    std::set<Fault> m_faults;
    CMTime m_audioBufferDuration;
    bool m_manualMode = false;
    std::chrono::milliseconds m_transitionDelay{50};
    std::deque<ConfigurationCall> m_log;
    std::vector<std::shared_ptr<SimulatedCaptureRun::Link>> m_links;

    std::atomic<std::int64_t> m_deliveredVideo{0};
    std::atomic<std::int64_t> m_droppedVideo{0};
    std::atomic<std::int64_t> m_deliveredAudio{0};

    // The listing pause point; its own mutex, so that a paused listing leaves the device list free.
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseChanged;
    // Listings still to pass before the pause; none when no pause is armed.
    std::optional<int> m_listingsBeforePause;
    bool m_listingPaused = false;

    // The hot-plug thread; its own mutex so that it can post while the device list is free.
    std::mutex m_hotplugMutex;
    std::condition_variable m_hotplugWake;
    std::optional<std::chrono::milliseconds> m_hotplugPeriod;
    bool m_hotplugStopping = false;
    std::thread m_hotplugThread;
};

} // namespace KorosPlatform
