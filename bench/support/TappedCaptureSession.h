#pragma once

#include "support/CountingStreamObserver.h"
#include "support/SampleBufferTap.h"
#include "support/StreamingSessionObserver.h"

#include <Interfaces/CaptureUnit.h>
#include <Interfaces/ICaptureDevice.h>
#include <Interfaces/ICaptureSession.h>
#include <Interfaces/ICaptureSettings.h>
#include <Interfaces/IVideoCaptureSettings.h>
#include <Proc/IDataVideo.h>
#include <Time/IChronometer.h>

#include <Platform/Foundation/NSObject.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KorosBench {

// One video capture through the plug-in's own session, from a device's setting of the given size and
// frame rate into one host stream, with a SampleBufferTap in front of the plug-in's video delegate
// (installed when the platform session reports that it runs). Owns the session, the stream (through
// its observer), the tap and the notification registration.
class TappedCaptureSession {
public:
    // Counters at one moment of the capture.
    struct Reading {
        std::chrono::steady_clock::time_point time;
        std::int64_t frames;
        std::int64_t consumerSkipped;
        std::int64_t processCpuNanoseconds;
        std::int64_t pluginCpuNanoseconds;
        std::int64_t pluginCalls;
        std::int64_t pluginMinorFaults;
    };

    TappedCaptureSession(const Pellix::SP<Koros::ICaptureDevice>& device, int width, int height, int fps);
    ~TappedCaptureSession();

    TappedCaptureSession(const TappedCaptureSession&) = delete;
    TappedCaptureSession& operator=(const TappedCaptureSession&) = delete;

    // Runs the session and waits until frames flow through the tap; false, with the reason, otherwise.
    bool start(std::string& failure);
    // Shuts the session down and waits for its stop.
    void stop();

    Reading read() const;
    // Null until start succeeded.
    SampleBufferTap* tap() const { return m_installed.load(std::memory_order_acquire); }

private:
    static Pellix::SP<Koros::IVideoCaptureSettings> findSetting(const Pellix::SP<Koros::ICaptureDevice>& device,
                                                               int width, int height);

    using HostUnit = Koros::CaptureUnit<Koros::ICaptureDevice, Koros::ICaptureSettings>;

    const Pellix::SP<Koros::ICaptureDevice> m_device;
    const int m_fps;
    Pellix::SP<Koros::IVideoCaptureSettings> m_setting;
    std::vector<HostUnit> m_units;
    std::shared_ptr<const Pellix::Time::IChronometer> m_chronometer;

    std::mutex m_tapMutex;
    NSRef<SampleBufferTap> m_tap;
    std::atomic<SampleBufferTap*> m_installed{nullptr};
    NSObject* m_token = nullptr;

    CountingStreamObserver<Pellix::Proc::IDataVideo> m_consumer;
    StreamingSessionObserver m_observer;
    Pellix::SP<Koros::ICaptureSession> m_session;
};

} // namespace KorosBench
