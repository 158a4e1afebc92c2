#include "Platform/Simulated/Simulation.h"

#include "SimulatedDeviceSource.h"
#include "Platform/Sources/DeviceSource.h"
#include "Platform/Sources/DeviceSourceRegistry.h"

namespace KorosPlatform {

struct Simulation::Impl {
    SimulatedDeviceSource source;
};

Simulation::Simulation() : m_impl(std::make_unique<Impl>()) {}

Simulation::~Simulation() = default;

Simulation& Simulation::instance()
{
    // Never destroyed: sessions and queues may still use it while the process exits.
    static Simulation* const simulation = new Simulation();
    return *simulation;
}

namespace {

const DeviceSourceRegistration Registration("simulated", DeviceSourceRegistry::Choice::NamedOnly,
                                             [] { return static_cast<DeviceSource*>(&Simulation::instance().impl().source); });

} // namespace

bool Simulation::isActive() const
{
    return &DeviceSource::active() == &m_impl->source;
}

void Simulation::reset()
{
    m_impl->source.reset();
}

void Simulation::setDevices(std::vector<DeviceSpec> devices)
{
    m_impl->source.setDevices(std::move(devices));
}

NSRef<AVCaptureDevice> Simulation::connectDevice(const DeviceSpec& device)
{
    return m_impl->source.connectDevice(device);
}

bool Simulation::disconnectDevice(const std::string& uniqueID)
{
    return m_impl->source.disconnectDevice(uniqueID);
}

bool Simulation::setDeviceMediaTypes(const std::string& uniqueID, std::vector<CMMediaType> mediaTypes)
{
    return m_impl->source.setDeviceMediaTypes(uniqueID, std::move(mediaTypes));
}

NSRef<AVCaptureDevice> Simulation::deviceWithUniqueID(const std::string& uniqueID) const
{
    return m_impl->source.deviceWithUniqueID(uniqueID);
}

void Simulation::setHotplugPeriod(std::optional<std::chrono::milliseconds> period)
{
    m_impl->source.setHotplugPeriod(period);
}

void Simulation::pauseDeviceListing(int skipped)
{
    m_impl->source.pauseListing(skipped);
}

bool Simulation::waitForPausedDeviceListing(std::chrono::milliseconds timeout) const
{
    return m_impl->source.waitForPausedListing(timeout);
}

void Simulation::resumeDeviceListing()
{
    m_impl->source.resumeListing();
}

void Simulation::setFault(Fault fault, bool enabled)
{
    m_impl->source.setFault(fault, enabled);
}

void Simulation::clearFaults()
{
    m_impl->source.clearFaults();
}

bool Simulation::hasFault(Fault fault) const
{
    return m_impl->source.hasFault(fault);
}

void Simulation::setAudioBufferDuration(CMTime duration)
{
    m_impl->source.setAudioBufferDuration(duration);
}

CMTime Simulation::audioBufferDuration() const
{
    return m_impl->source.audioBufferDuration();
}

void Simulation::setManualMode(bool manual)
{
    m_impl->source.setManualMode(manual);
}

bool Simulation::isManualMode() const
{
    return m_impl->source.isManualMode();
}

bool Simulation::pushVideoSampleBuffer(CMSampleBufferRef sampleBuffer, bool dropped)
{
    return m_impl->source.push(sampleBuffer, kCMMediaType_Video, dropped);
}

bool Simulation::pushAudioSampleBuffer(CMSampleBufferRef sampleBuffer)
{
    return m_impl->source.push(sampleBuffer, kCMMediaType_Audio, false);
}

void Simulation::postRuntimeError(AVCaptureSession* session)
{
    m_impl->source.postRuntimeError(session);
}

void Simulation::completePendingTransitions()
{
    m_impl->source.completePendingTransitions();
}

void Simulation::setTransitionDelay(std::chrono::milliseconds delay)
{
    m_impl->source.setTransitionDelay(delay);
}

int Simulation::runningSessionCount() const
{
    return m_impl->source.runningSessionCount();
}

std::vector<ConfigurationCall> Simulation::configurationLog() const
{
    return m_impl->source.configurationLog();
}

std::vector<std::string> Simulation::configurationLogLines() const
{
    std::vector<std::string> lines;
    for (const auto& call : m_impl->source.configurationLog()) {
        lines.push_back(call.describe());
    }
    return lines;
}

int Simulation::configurationCallCount(const std::string& method) const
{
    int count = 0;
    for (const auto& call : m_impl->source.configurationLog()) {
        count += call.method == method ? 1 : 0;
    }
    return count;
}

void Simulation::clearConfigurationLog()
{
    m_impl->source.clearConfigurationLog();
}

std::int64_t Simulation::deliveredVideoBufferCount() const
{
    return m_impl->source.deliveredCount(kCMMediaType_Video);
}

std::int64_t Simulation::droppedVideoBufferCount() const
{
    return m_impl->source.droppedVideoCount();
}

std::int64_t Simulation::deliveredAudioBufferCount() const
{
    return m_impl->source.deliveredCount(kCMMediaType_Audio);
}

} // namespace KorosPlatform
