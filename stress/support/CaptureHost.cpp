/*
 * Builds the host end of a capture test. The constructor lets the plug-in's entry fill the
 * registry, then takes one factory for monitors and one for sessions, which createMonitor and
 * createSession call. The static helpers lead from an identifier to a unit for createSession:
 * deviceWithID searches a monitor's list, and videoUnit or audioUnit pairs the device with a
 * setting. A failed search passes through them as a null device and ends as an empty unit, so one
 * check at the end is enough.
 */
#include "support/CaptureHost.h"

#include <Core/Interfaces/Property.h>
#include <Interfaces/CaptureSessionInitializer.h>
#include <Interfaces/CaptureType.h>
#include <Interfaces/IVideoCaptureSettings.h>
#include <Proc/ImplNames.h>
#include <Time/MonotonicChronometer.h>

#include <stdexcept>

// The plug-in's entry, linked in from its object library.
extern "C" void Registrator(Koros::ICaptureRegistry* registry);

namespace KorosStress {

using Pellix::SP;

CaptureHost::CaptureHost()
    : m_chronometer(std::make_shared<Pellix::Time::MonotonicChronometer>())
{
    // Must come before the two lookups, which find only what the entry has registered.
    Registrator(&m_registry);
    m_monitorFactory = m_registry.GetDeviceMonitorFactory(Pellix::Proc::ImplNames::AV_FOUNDATION);
    m_sessionFactory = m_registry.GetCaptureSessionFactory(Pellix::Proc::ImplNames::AV_FOUNDATION);
    // Checked once here, so createMonitor and createSession call the factories without a test of
    // their own.
    if (!m_monitorFactory || !m_sessionFactory) {
        throw std::runtime_error("the plug-in registered no factories");
    }
}

SP<Koros::IDeviceMonitor> CaptureHost::createMonitor() const
{
    return m_monitorFactory(SP<Koros::IDeviceListener>());
}

SP<Koros::ICaptureSession> CaptureHost::createSession(const std::vector<HostUnit>& units) const
{
    // The sessions of one host share its chronometer, which is what makes the owner count in the
    // header meaningful.
    return m_sessionFactory(Koros::CaptureSessionInitializer{units, Koros::SystemSettings(), m_chronometer});
}

SP<Koros::ICaptureDevice> CaptureHost::deviceWithID(const SP<Koros::IDeviceMonitor>& monitor, const std::string& id)
{
    for (const SP<Koros::ICaptureDevice>& device : monitor->availableDevices(Koros::CaptureType::CAPTURE_AUDIO_VIDEO)) {
        if (device->GetID() == id) {
            return device;
        }
    }
    return SP<Koros::ICaptureDevice>();
}

HostUnit CaptureHost::videoUnit(const SP<Koros::ICaptureDevice>& device, std::uint32_t width, std::uint32_t height)
{
    if (!device) {
        return HostUnit();
    }
    for (const SP<Koros::ICaptureSettings>& settings : device->GetAvailableSettings(Koros::CaptureType::CAPTURE_VIDEO)) {
        const auto* video = dynamic_cast<const Koros::IVideoCaptureSettings*>(settings.get());
        // A setting that does not offer the video interface is passed over, not treated as an
        // error.
        if (video == nullptr) {
            continue;
        }
        const Pellix::Core::Property& property = video->GetFormatCodec()->GetProperty();
        // Both sides must match: a request for 1280 by 720 skips a 1280 by 960 setting.
        if (property[Pellix::Conf::IFormatCodecVideo::TAG_WIDTH].GetInt64() == width &&
            property[Pellix::Conf::IFormatCodecVideo::TAG_HEIGHT].GetInt64() == height) {
            return HostUnit(device, settings);
        }
    }
    return HostUnit();
}

HostUnit CaptureHost::audioUnit(const SP<Koros::ICaptureDevice>& device)
{
    if (!device) {
        return HostUnit();
    }
    const std::vector<SP<Koros::ICaptureSettings>> audio = device->GetAvailableSettings(Koros::CaptureType::CAPTURE_AUDIO);
    return audio.empty() ? HostUnit() : HostUnit(device, audio.front());
}

} // namespace KorosStress
