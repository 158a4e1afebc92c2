/*
 * Gives a program or test direct control of the simulated capture devices: which exist, which
 * faults strike, how runs behave and what is recorded. The state lives in one Impl, which is also
 * the device source registered here, so a setting made through this class is seen by the next
 * capture call that asks for it. Methods change that state under the Impl's mutex, then release it
 * before they reach runs or post notifications. Calls into a run go over a copied list of links
 * and through each link's gate.
 */
#include "Platform/Simulated/Simulation.h"

#include "DeviceSetOptions.h"
#include "SimulationImpl.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Sources/DeviceSourceRegistry.h"
#include "Platform/Sources/SourceDevices.h"

#include <glog/logging.h>

#include <algorithm>

namespace KorosPlatform {

namespace {

// The lambda puts off creating the simulation until the registry asks for the source.
const DeviceSourceRegistration Registration("simulated", DeviceSourceRegistry::Choice::NamedOnly,
                                             [] { return static_cast<DeviceSource*>(&Simulation::instance().impl()); });

// Runs the delegate calls of every capturing run's outputs of mediaType and waits for them.
bool PushToRunningOutputs(Simulation::Impl& impl, CMSampleBufferRef sampleBuffer, CMMediaType mediaType, bool dropped)
{
    // Becomes true once an output of some run took the buffer, including one that took it as
    // dropped.
    bool delivered = false;
    for (const auto& link : impl.links()) {
        if (!link->capturing) {
            continue;
        }
        CaptureRunListener::DeliveryCounts counts;
        {
            // The scope covers only the hand-over to the listener. A run whose gate refuses the
            // call is passed over and counts nothing.
            CallGateScope call(link->gate);
            if (!call) {
                continue;
            }
            counts = link->listener->deliver(sampleBuffer, mediaType, dropped, false);
        }
        impl.countDelivery(mediaType, counts);
        // Waited for after the gate scope has ended, so a slow delegate does not keep the gate
        // occupied.
        for (const auto& queuedCall : counts.calls) {
            queuedCall.wait();
        }
        delivered = delivered || counts.delivered > 0;
    }
    return delivered;
}

} // namespace

// Hot-plug starts here and not in Impl's constructor because its thread calls back through this
// object and needs m_impl to be set. The list is extended without the lock, as no other thread
// knows the object yet.
Simulation::Simulation() : m_impl(std::make_unique<Impl>(*this))
{
    if (auto period = DeviceSetOptions::hotplugPeriodFromEnvironment()) {
        // A program started with hot-plug on lists the camera at once, so it can choose it; the camera
        // leaves after one period.
        auto camera = m_impl->makeDevices({Impl::hotplugCamera()});
        m_impl->devices.insert(m_impl->devices.end(), camera.begin(), camera.end());
        m_impl->startHotplug(*period, true);
    }
}

Simulation::~Simulation() = default;

Simulation& Simulation::instance()
{
    // Never destroyed: sessions and queues may still use it while the process exits.
    static Simulation* const simulation = new Simulation();
    return *simulation;
}

bool Simulation::isActive() const
{
    // Compares addresses: the simulation is active only when the chosen source is this very Impl.
    return &DeviceSource::active() == m_impl.get();
}

// Restores the default devices and settings, not the device set read from the environment.
// Registered runs stay registered, and the replaced devices, apart from the hot-plug camera, leave
// without a disconnect notification.
void Simulation::reset()
{
    // Comes first so that the hot-plug thread does not add its camera to the fresh list. The next
    // call lets go a listing that is still paused.
    setHotplugPeriod(std::nullopt);
    resumeDeviceListing();
    auto devices = m_impl->makeDevices(DeviceSpec::defaultDevices());
    std::deque<ConfigurationCall> oldLog;
    {
        std::lock_guard lock(m_impl->mutex);
        std::swap(m_impl->devices, devices);
        m_impl->faults.clear();
        m_impl->audioBufferDuration = CMTimeMake(10, 1000);
        m_impl->manualMode = false;
        m_impl->transitionDelayValue = std::chrono::milliseconds(50);
        std::swap(m_impl->log, oldLog);
    }
    m_impl->deliveredVideo = 0;
    m_impl->droppedVideo = 0;
    m_impl->deliveredAudio = 0;
    // The old devices (and the log naming them) go outside the lock.
}

void Simulation::setDevices(std::vector<DeviceSpec> described)
{
    // Declared before the lock, so after the swap the old devices are released only once the mutex
    // is free.
    auto devices = m_impl->makeDevices(described);
    std::lock_guard lock(m_impl->mutex);
    std::swap(m_impl->devices, devices);
}

// The device is in the list before the notification goes out, so an observer that lists devices
// finds it. The ID is not compared with those present; lookups by ID take the first match.
NSRef<AVCaptureDevice> Simulation::connectDevice(const DeviceSpec& description)
{
    auto device = m_impl->makeDevices({description}).front();
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->devices.push_back(device);
    }
    NSNotificationCenter::defaultCenter()->postNotificationName(AVCaptureDeviceWasConnectedNotification, device);
    return device;
}

// Removal under the lock decides who disconnects: of two callers with the same ID and one such
// device, the second gets false and posts nothing. The device is then marked, open runs are told,
// and observers hear last, when the other two steps are done.
bool Simulation::disconnectDevice(const std::string& uniqueID)
{
    NSRef<AVCaptureDevice> device;
    {
        std::lock_guard lock(m_impl->mutex);
        auto& devices = m_impl->devices;
        auto found = std::find_if(devices.begin(), devices.end(),
                                  [&](const auto& present) { return present->uniqueID()->stdString() == uniqueID; });
        if (found == devices.end()) {
            return false;
        }
        device = *found;
        devices.erase(found);
    }
    MarkDeviceDisconnected(device.get());
    for (const auto& link : m_impl->links()) {
        CallGateScope call(link->gate);
        if (call) {
            link->run->deviceWasDisconnected(device.get());
        }
    }
    NSNotificationCenter::defaultCenter()->postNotificationName(AVCaptureDeviceWasDisconnectedNotification, device);
    return true;
}

bool Simulation::setDeviceMediaTypes(const std::string& uniqueID, std::vector<CMMediaType> mediaTypes)
{
    // The returned reference keeps the device alive even if it is disconnected before the types
    // are set.
    auto device = deviceWithUniqueID(uniqueID);
    if (!device) {
        return false;
    }
    SetDeviceMediaTypes(device.get(), std::move(mediaTypes));
    return true;
}

NSRef<AVCaptureDevice> Simulation::deviceWithUniqueID(const std::string& uniqueID) const
{
    std::lock_guard lock(m_impl->mutex);
    for (const auto& device : m_impl->devices) {
        if (device->uniqueID()->stdString() == uniqueID) {
            return device;
        }
    }
    return nullptr;
}

// Stopping leaves the camera as it was, so it is disconnected here if present. That gives the new
// loop a known start: with a period of 500 ms, the camera first appears after 500 ms. The thread
// must stop before the disconnect, or it could connect the camera again.
void Simulation::setHotplugPeriod(std::optional<std::chrono::milliseconds> period)
{
    m_impl->stopHotplug();
    disconnectDevice(Impl::HotplugCameraID);
    if (period) {
        m_impl->startHotplug(*period, false);
    }
}

// With skipped = 2, two listings pass and the third blocks; zero or less blocks the next one.
void Simulation::pauseDeviceListing(int skipped)
{
    std::lock_guard pause(m_impl->pauseMutex);
    m_impl->listingsBeforePause = std::max(skipped, 0);
}

// Returns true at once if a listing is already held, and false if none arrives within the timeout.
bool Simulation::waitForPausedDeviceListing(std::chrono::milliseconds timeout) const
{
    std::unique_lock pause(m_impl->pauseMutex);
    return m_impl->pauseChanged.wait_for(pause, timeout, [this] { return m_impl->listingPaused; });
}

// Also disarms a pause that no listing has reached yet.
void Simulation::resumeDeviceListing()
{
    std::lock_guard pause(m_impl->pauseMutex);
    m_impl->listingsBeforePause.reset();
    m_impl->listingPaused = false;
    m_impl->pauseChanged.notify_all();
}

void Simulation::setFault(Fault fault, bool enabled)
{
    std::lock_guard lock(m_impl->mutex);
    if (enabled) {
        m_impl->faults.insert(fault);
    } else {
        m_impl->faults.erase(fault);
    }
}

void Simulation::clearFaults()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults.clear();
}

bool Simulation::hasFault(Fault fault) const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->faults.count(fault) != 0;
}

void Simulation::setAudioBufferDuration(CMTime duration)
{
    // An invalid, zero or negative duration is logged and the former value stays in force.
    if (!CMTIME_IS_VALID(duration) || duration.timescale <= 0 || duration.value <= 0) {
        LOG(ERROR) << "Simulated audio buffer duration must be a positive time; unchanged";
        return;
    }
    std::lock_guard lock(m_impl->mutex);
    m_impl->audioBufferDuration = duration;
}

CMTime Simulation::audioBufferDuration() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->audioBufferDuration;
}

void Simulation::setManualMode(bool manual)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->manualMode = manual;
}

bool Simulation::isManualMode() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->manualMode;
}

bool Simulation::pushVideoSampleBuffer(CMSampleBufferRef sampleBuffer, bool dropped)
{
    return PushToRunningOutputs(*m_impl, sampleBuffer, kCMMediaType_Video, dropped);
}

bool Simulation::pushAudioSampleBuffer(CMSampleBufferRef sampleBuffer)
{
    return PushToRunningOutputs(*m_impl, sampleBuffer, kCMMediaType_Audio, false);
}

// With a session, its run fails whether or not it is capturing; with null, each capturing run
// fails.
void Simulation::postRuntimeError(AVCaptureSession* session)
{
    for (const auto& link : m_impl->links()) {
        if ((session && link->session != session) || (!session && !link->capturing)) {
            continue;
        }
        CallGateScope call(link->gate);
        if (call) {
            link->listener->runDidFail("Simulated runtime error");
        }
    }
}

void Simulation::completePendingTransitions()
{
    for (const auto& link : m_impl->links()) {
        CallGateScope call(link->gate);
        if (call) {
            link->run->completeTransitionNow();
        }
    }
}

void Simulation::setTransitionDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_impl->mutex);
    // A negative delay counts as zero.
    m_impl->transitionDelayValue = std::max(delay, std::chrono::milliseconds(0));
}

int Simulation::runningSessionCount() const
{
    std::lock_guard lock(m_impl->mutex);
    const auto& links = m_impl->runLinks;
    // The mutex protects the list; the capturing flag is atomic and can change right after it is
    // read.
    return static_cast<int>(std::count_if(links.begin(), links.end(), [](const auto& link) { return link->capturing.load(); }));
}

std::vector<ConfigurationCall> Simulation::configurationLog() const
{
    std::lock_guard lock(m_impl->mutex);
    return {m_impl->log.begin(), m_impl->log.end()};
}

// Works on a copy of the log, so the text is built without holding the mutex.
std::vector<std::string> Simulation::configurationLogLines() const
{
    std::vector<std::string> lines;
    for (const auto& call : configurationLog()) {
        lines.push_back(call.describe());
    }
    return lines;
}

// The name must match the logged one exactly, such as "addInput". Entries already pushed out of
// the bounded log are not counted.
int Simulation::configurationCallCount(const std::string& method) const
{
    const auto log = configurationLog();
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const auto& call) { return call.method == method; }));
}

void Simulation::clearConfigurationLog()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->log.clear();
}

// Leaves out buffers delivered as dropped; those are in droppedVideoBufferCount, together with
// discarded ones.
std::int64_t Simulation::deliveredVideoBufferCount() const
{
    return m_impl->deliveredVideo.load();
}

std::int64_t Simulation::droppedVideoBufferCount() const
{
    return m_impl->droppedVideo.load();
}

std::int64_t Simulation::deliveredAudioBufferCount() const
{
    return m_impl->deliveredAudio.load();
}

} // namespace KorosPlatform
