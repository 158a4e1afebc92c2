#pragma once

#include "DeviceIdentity.h"
#include "Platform/Sources/DeviceSource.h"
#include "GstDeviceRecord.h"
#include "GstHandle.h"
#include "ServerWatch.h"
#include "SessionCapture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace KorosPlatform {

// Devices from one GstDeviceMonitor (filters "Video/Source" and "Audio/Source") and capture
// through GStreamer pipelines. A Pulse provider's device that shows a node the PipeWire provider
// also lists (pipewire-pulse) is kept out of the list: one node is one device. Devices are listed
// in arrival order, except that the server's default source comes first and monitors of outputs last.
//
// The PipeWire and Pulse providers post nothing when their server goes away, and do not find it again
// when it comes back: a ServerWatch per server the monitor has a provider of sees both. When a server
// goes, each of its devices is disconnected as on unplug (a capture from it fails with the reason);
// when it is back, its provider is restarted and its devices are connected again, under the same
// identifiers (DeviceIdentity builds them from the server's names, not its numbers).
//
// Owns the monitor, its bus, the clock every pipeline runs on, the monitor thread, the server
// watches, and one reference to each present AVCaptureDevice (whose source data, the
// GstDeviceRecord, the device shares). Captures are owned by their sessions; the source keeps weak
// references to them.
//
// Threads: the monitor thread (ours) takes the monitor's bus messages, and the server watches'
// changes posted on the same bus, keeps the device list and posts the connected / disconnected
// notifications; every other method may be called from any thread. m_mutex guards the device list
// and the captures and is never held while calling out.
class GStreamerDeviceSource final : public DeviceSource {
public:
    // Null when GStreamer cannot be initialised. Without any device provider the source runs
    // with no devices.
    static std::unique_ptr<GStreamerDeviceSource> create();
    ~GStreamerDeviceSource() override;

    GStreamerDeviceSource(const GStreamerDeviceSource&) = delete;
    GStreamerDeviceSource& operator=(const GStreamerDeviceSource&) = delete;

    std::vector<NSRef<AVCaptureDevice>> presentDevices() override;
    std::unique_ptr<CaptureRun> createRun(const CaptureRunRequest& request) override;
    bool approve(ControlCall call, const AVCaptureDevice* device) override;
    void deviceConfigurationDidChange(AVCaptureDevice* device) override;

    // Returns once every monitor message posted before the call has been handled (and its
    // notifications posted). Returns at once on the monitor thread itself.
    void waitUntilIdle() override;

    // For the runs.
    void registerCapture(const std::shared_ptr<SessionCapture>& capture);
    void unregisterCapture(const SessionCapture* capture);
    // "the PipeWire server went away" when the device's server did (waiting up to LossVerdictWait
    // for its watch to tell), else empty. From any thread.
    static constexpr std::chrono::milliseconds LossVerdictWait{200};
    std::string serverLossOf(const GstDeviceRecord& record);

private:
    struct Entry {
        NSRef<AVCaptureDevice> device;
        std::shared_ptr<GstDeviceRecord> record;
        std::string node;
        bool pulseView = false;
        DeviceIdentity::Rank rank = DeviceIdentity::Rank::Ordinary;
    };
    // A Pulse provider's view of a listed PipeWire node; its rank (is-default) counts for that node.
    struct HiddenView {
        GstHandle<GstDevice> device;
        std::string node;
        DeviceIdentity::Rank rank = DeviceIdentity::Rank::Ordinary;
        std::optional<SoundServer> server;
    };

    GStreamerDeviceSource();
    void startMonitor();
    void startServerWatches();

    // Run on the monitor thread (deviceAdded also on the creating thread, for the initial list).
    void monitorLoop();
    void handleMessage(GstMessage* message);
    NSRef<AVCaptureDevice> deviceAdded(GstDevice* device);
    // reason (empty for an unplugged device) is what a capture from the device fails with.
    void deviceRemoved(GstDevice* device, const std::string& reason = {});
    void deviceChanged(GstDevice* updated, GstDevice* previous);
    void serverWentAway(SoundServer server);
    void serverCameBack(SoundServer server);
    // Disconnects the devices of the server and forgets its hidden views; returns how many went.
    std::size_t disconnectDevicesOf(SoundServer server);
    // Stops and starts the provider, which connects to the server anew; false when it did not start.
    bool restartProvider(GstDeviceProvider* provider);

    NSRef<AVCaptureDevice> makeDevice(GstDevice* device, const std::string& uniqueID);
    std::string freeUniqueID(const std::string& wanted) const; // caller holds m_mutex
    std::vector<std::shared_ptr<SessionCapture>> liveCaptures();

    GstHandle<GstClock> m_clock;
    GstHandle<GstDeviceMonitor> m_monitor;
    GstHandle<GstBus> m_bus;
    bool m_monitoring = false;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    // Destroyed before the monitor thread stops: they post on its bus.
    std::map<SoundServer, std::unique_ptr<ServerWatch>> m_serverWatches;
    // Our starts less our stops of each provider we restarted (-1, 0 or 1): the destructor evens them
    // out around the monitor's own stop. The monitor thread's, then the destructor's.
    struct ProviderStarts {
        GstHandle<GstDeviceProvider> provider;
        int balance = 0;
    };
    std::vector<ProviderStarts> m_restartedProviders;

    mutable std::mutex m_mutex;
    std::vector<Entry> m_devices;
    std::vector<HiddenView> m_hidden;
    std::vector<std::weak_ptr<SessionCapture>> m_captures;

    std::mutex m_idleMutex;
    std::condition_variable m_idleReached;
    std::uint64_t m_idleRequests = 0;
    std::uint64_t m_idleHandled = 0;
};

} // namespace KorosPlatform
