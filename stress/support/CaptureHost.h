#pragma once

#include <Interfaces/CaptureRegistry.h>
#include <Interfaces/CaptureUnit.h>
#include <Interfaces/ICaptureDevice.h>
#include <Interfaces/ICaptureSession.h>
#include <Interfaces/ICaptureSettings.h>
#include <Interfaces/IDeviceMonitor.h>
#include <Time/IChronometer.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KorosStress {

using HostUnit = Koros::CaptureUnit<Koros::ICaptureDevice, Koros::ICaptureSettings>;

// The host side of the stress tests: a registry the plug-in registered itself with through its entry,
// the factories taken from it, and the session chronometer. Owns the registry (with the factories) and
// one owner of the chronometer; the objects the factories make belong to the caller.
class CaptureHost {
public:
    CaptureHost();

    CaptureHost(const CaptureHost&) = delete;
    CaptureHost& operator=(const CaptureHost&) = delete;

    // On the calling thread: its current operation queue becomes the monitor's notification queue.
    Pellix::SP<Koros::IDeviceMonitor> createMonitor() const;
    Pellix::SP<Koros::ICaptureSession> createSession(const std::vector<HostUnit>& units) const;

    const std::shared_ptr<const Pellix::Time::IChronometer>& chronometer() const { return m_chronometer; }
    // Owners of the chronometer besides this host: sessions and video outputs still alive.
    long chronometerOwnersBesidesHost() const { return m_chronometer.use_count() - 1; }

    // The listed device with that identifier; null when the monitor does not list it.
    static Pellix::SP<Koros::ICaptureDevice> deviceWithID(const Pellix::SP<Koros::IDeviceMonitor>& monitor,
                                                          const std::string& id);
    // The device paired with its first video setting of that frame size; an empty unit when it has none.
    static HostUnit videoUnit(const Pellix::SP<Koros::ICaptureDevice>& device, std::uint32_t width,
                              std::uint32_t height);
    // The device paired with its first audio setting; an empty unit when it has none.
    static HostUnit audioUnit(const Pellix::SP<Koros::ICaptureDevice>& device);

private:
    Koros::CaptureRegistry m_registry;
    Koros::DeviceMonitorFactory m_monitorFactory;
    Koros::CaptureSessionFactory m_sessionFactory;
    std::shared_ptr<const Pellix::Time::IChronometer> m_chronometer;
};

} // namespace KorosStress
