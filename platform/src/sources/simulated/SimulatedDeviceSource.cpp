/*
 * Simulates a set of capture devices and gives tests control over them: plugging and unplugging,
 * injected faults, pushed samples, runtime errors and paused listings. Runs register a shared link
 * here, and calls into a run or its listener go over a copied list of links and through each
 * link's gate, with the main mutex released. That mutex guards devices, faults, settings, links
 * and the log; hot-plug and listing pauses have their own mutexes, and the delivery counters are
 * atomic. Notifications and callbacks are issued with none of these locks held, since handlers may
 * call back into this object.
 */
#include "SimulatedDeviceSource.h"

#include "DeviceSetOptions.h"
#include "SimulatedDeviceFactory.h"
#include "Platform/AudioToolbox/CoreAudioTypes.h"
#include "Platform/CoreMedia/CMFormatDescription.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Sources/SourceDevices.h"

#include <glog/logging.h>

#include <algorithm>

namespace KorosPlatform {

namespace {

// A fixed ID lets the hot-plug loop and stopHotplug find the camera again by name, although each
// connection creates a new device object.
constexpr const char* HotplugCameraID = "sim-hotplug-camera";

// Takes everything but ID and name from the first stock camera.
DeviceSpec HotplugCamera()
{
    DeviceSpec camera = DeviceSpec::camera(0);
    camera.uniqueID = HotplugCameraID;
    camera.localizedName = "Simulated Hot-plug Camera";
    return camera;
}

// "vide", "soun", ...
std::string FourCCText(FourCharCode code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // Takes the most significant byte first: for 0x76696465 the shifts 24, 16, 8 and 0 give v,
        // i, d, e. Bytes outside printable ASCII become a question mark, so the log text stays
        // readable.
        const auto c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
        text[static_cast<std::size_t>(i)] = (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

// Gives text such as "vide 1920x1080" or "soun 48000 Hz 2 ch". The sample rate loses any fraction,
// and a format that is neither video nor has a stream description is shown by its media type
// alone.
std::string DescribeFormat(const AVCaptureDeviceFormat* format)
{
    CMFormatDescriptionRef description = format->formatDescription();
    const CMMediaType type = CMFormatDescriptionGetMediaType(description);
    std::string text = FourCCText(type);
    if (type == kCMMediaType_Video) {
        const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(description);
        text += " " + std::to_string(size.width) + "x" + std::to_string(size.height);
    } else if (const AudioStreamBasicDescription* asbd = CMAudioFormatDescriptionGetStreamBasicDescription(description)) {
        text += " " + std::to_string(static_cast<long long>(asbd->mSampleRate)) + " Hz "
            + std::to_string(asbd->mChannelsPerFrame) + " ch";
    }
    return text;
}


// These strings are the method column of the configuration log, so code that compares log entries
// depends on their exact spelling.
const char* MethodOf(ConfigurationChange::Call call)
{
    using Call = ConfigurationChange::Call;
    switch (call) {
    case Call::BeginConfiguration: return "beginConfiguration";
    case Call::CommitConfiguration: return "commitConfiguration";
    case Call::SetSessionPreset: return "setSessionPreset";
    case Call::AddInput: return "addInput";
    case Call::AddOutput: return "addOutput";
    case Call::StartRunning: return "startRunning";
    case Call::StopRunning: return "stopRunning";
    case Call::LockForConfiguration: return "lockForConfiguration";
    case Call::UnlockForConfiguration: return "unlockForConfiguration";
    case Call::SetActiveFormat: return "setActiveFormat";
    case Call::SetActiveVideoMinFrameDuration: return "setActiveVideoMinFrameDuration";
    }
    return "";
}

// The value column of the log: what the call set, or how it failed.
std::string ValueOf(const ConfigurationChange& change)
{
    using Call = ConfigurationChange::Call;
    using Outcome = ConfigurationChange::Outcome;
    // The outcome is examined first: a call that did not succeed logs its failure word, and the
    // value it tried to set is not read. An unlock without a lock is told apart from an unbalanced
    // begin or commit.
    switch (change.outcome) {
    case Outcome::Refused: return "refused";
    case Outcome::Raised: return "raised";
    case Outcome::Unbalanced: return change.call == Call::UnlockForConfiguration ? "not locked" : "unbalanced";
    case Outcome::Done: break;
    }
    // Reached only for calls that succeeded. A duration of value 1 and timescale 30 is logged as
    // "1/30"; calls that carry no value log an empty string.
    switch (change.call) {
    case Call::SetSessionPreset: return change.preset->stdString();
    case Call::AddOutput: return change.outputMediaType->stdString();
    case Call::SetActiveFormat: return DescribeFormat(change.format);
    case Call::SetActiveVideoMinFrameDuration:
        return CMTIME_IS_VALID(change.duration)
            ? std::to_string(change.duration.value) + "/" + std::to_string(change.duration.timescale)
            : std::string("invalid");
    default: return "";
    }
}

// Supplies the reason text for the exceptions raised in approve.
const char* NameOf(Fault fault)
{
    switch (fault) {
    case Fault::AddInputThrows:
        return "Simulated addInput failure";
    case Fault::SetActiveFormatThrows:
        return "Simulated setActiveFormat failure";
    case Fault::SetActiveVideoMinFrameDurationThrows:
        return "Simulated setActiveVideoMinFrameDuration failure";
    default:
        return "Simulated failure";
    }
}

} // namespace

// Fills the list from the environment before the hot-plug thread starts, so that thread finds the
// initial devices in place. The default audio buffer is 10/1000 s, or 10 ms.
SimulatedDeviceSource::SimulatedDeviceSource() : m_audioBufferDuration(CMTimeMake(10, 1000))
{
    for (const DeviceSpec& device : DeviceSetOptions::devicesFromEnvironment()) {
        m_devices.push_back(SimulatedDeviceFactory::makeDevice(this, device));
    }
    if (auto period = DeviceSetOptions::hotplugPeriodFromEnvironment()) {
        // A program started with hot-plug on lists the camera at once, so it can choose it; the camera
        // leaves after one period.
        m_devices.push_back(SimulatedDeviceFactory::makeDevice(this, HotplugCamera()));
        // Passing true tells the loop that the camera is already listed, so its first action is a
        // disconnect.
        startHotplug(*period, true);
    }
}

SimulatedDeviceSource::~SimulatedDeviceSource()
{
    // The hot-plug thread uses this object's members, so it has to end before they are destroyed.
    stopHotplug();
}

std::vector<NSRef<AVCaptureDevice>> SimulatedDeviceSource::presentDevices()
{
    {
        // This block holds the pause mutex alone. The device list is read after the wait, so
        // changes made while the listing is paused show up in its result.
        std::unique_lock pause(m_pauseMutex);
        // The counter is compared before it is decremented: with 2 set, two listings pass and the
        // third stops here. An empty optional means no pause is armed.
        if (m_listingsBeforePause && (*m_listingsBeforePause)-- == 0) {
            // Disarming first means one listing consumes the request; later listings pass through
            // even while this one is blocked.
            m_listingsBeforePause.reset();
            m_listingPaused = true;
            // Wakes waitForPausedListing, which shares this condition variable with the wait
            // below.
            m_pauseChanged.notify_all();
            m_pauseChanged.wait(pause, [this] { return !m_listingPaused; });
        }
    }
    std::lock_guard lock(m_mutex);
    return m_devices;
}

void SimulatedDeviceSource::pauseListing(int skipped)
{
    std::lock_guard pause(m_pauseMutex);
    // Arms the pause for the listing after the given number have passed. Negative counts act as 0,
    // which stops the very next listing.
    m_listingsBeforePause = std::max(skipped, 0);
}

bool SimulatedDeviceSource::waitForPausedListing(std::chrono::milliseconds timeout)
{
    std::unique_lock pause(m_pauseMutex);
    // Returns true at once if a listing is already held, and false if none has stopped when the
    // timeout runs out.
    return m_pauseChanged.wait_for(pause, timeout, [this] { return m_listingPaused; });
}

void SimulatedDeviceSource::resumeListing()
{
    std::lock_guard pause(m_pauseMutex);
    // Also cancels a pause that is armed but not yet reached, so no later listing blocks on it.
    m_listingsBeforePause.reset();
    m_listingPaused = false;
    m_pauseChanged.notify_all();
}

std::unique_ptr<CaptureRun> SimulatedDeviceSource::createRun(const CaptureRunRequest& request)
{
    return std::make_unique<SimulatedCaptureRun>(*this, request);
}

bool SimulatedDeviceSource::approve(ControlCall call, const AVCaptureDevice*)
{
    // For calls that report failure by exception instead of by result. hasFault has released the
    // mutex by the time the exception is raised, so the handler can use this object.
    auto raiseIf = [&](Fault fault) {
        if (hasFault(fault)) {
            NSException::raise(NSGenericException, NameOf(fault));
        }
        return true;
    };
    // The first group answers with a refusal when its fault is set, the second raises. Calls
    // without a matching fault are approved.
    switch (call) {
    case ControlCall::DeviceInput:
        return !hasFault(Fault::NilDeviceInput);
    case ControlCall::CanAddInput:
        return !hasFault(Fault::CanAddInputRefused);
    case ControlCall::CanAddOutput:
        return !hasFault(Fault::CanAddOutputRefused);
    case ControlCall::CanSetSessionPreset:
        return !hasFault(Fault::CanSetSessionPresetRefused);
    case ControlCall::LockForConfiguration:
        return !hasFault(Fault::LockForConfigurationRefused);
    case ControlCall::AddInput:
        return raiseIf(Fault::AddInputThrows);
    case ControlCall::SetActiveFormat:
        return raiseIf(Fault::SetActiveFormatThrows);
    case ControlCall::SetActiveVideoMinFrameDuration:
        return raiseIf(Fault::SetActiveVideoMinFrameDurationThrows);
    }
    return true;
}

void SimulatedDeviceSource::configurationDidChange(const ConfigurationChange& change)
{
    // The entry is built before the lock is taken, which keeps the text formatting out of the
    // critical section. The session identifies the object when there is one, otherwise the device
    // does.
    ConfigurationCall call{MethodOf(change.call), change.device ? change.device->uniqueID()->stdString() : "",
                           ValueOf(change), change.session ? static_cast<const void*>(change.session) : change.device,
                           change.format, change.duration};
    std::lock_guard lock(m_mutex);
    m_log.push_back(call);
    // Bounds the log: once it exceeds the limit, the oldest entry is discarded.
    if (m_log.size() > MaxLogEntries) {
        m_log.pop_front();
    }
}

void SimulatedDeviceSource::reset()
{
    // Hot-plug goes first, since its thread could otherwise add or remove a camera in the list
    // being rebuilt. Resuming next frees a listing that is still held.
    setHotplugPeriod(std::nullopt);
    resumeListing();
    std::vector<NSRef<AVCaptureDevice>> devices;
    // The built-in defaults are restored here, not the set the constructor read from the
    // environment.
    for (const DeviceSpec& device : DeviceSpec::defaultDevices()) {
        devices.push_back(SimulatedDeviceFactory::makeDevice(this, device));
    }
    std::deque<ConfigurationCall> oldLog;
    {
        std::lock_guard lock(m_mutex);
        std::swap(m_devices, devices);
        m_faults.clear();
        m_audioBufferDuration = CMTimeMake(10, 1000);
        m_manualMode = false;
        m_transitionDelay = std::chrono::milliseconds(50);
        std::swap(m_log, oldLog);
    }
    m_deliveredVideo = 0;
    m_droppedVideo = 0;
    m_deliveredAudio = 0;
    // The old devices (and the log naming them) go outside the lock.
}

void SimulatedDeviceSource::setDevices(std::vector<DeviceSpec> descriptions)
{
    // Declared before the lock, so after the swap the old devices are released once the mutex is
    // free again. The replacement posts no connect or disconnect notifications.
    std::vector<NSRef<AVCaptureDevice>> devices;
    for (const DeviceSpec& device : descriptions) {
        devices.push_back(SimulatedDeviceFactory::makeDevice(this, device));
    }
    std::lock_guard lock(m_mutex);
    std::swap(m_devices, devices);
}

NSRef<AVCaptureDevice> SimulatedDeviceSource::connectDevice(const DeviceSpec& description)
{
    auto device = SimulatedDeviceFactory::makeDevice(this, description);
    {
        // The device is in the list before the notification goes out, so a handler that lists
        // devices already sees it.
        std::lock_guard lock(m_mutex);
        m_devices.push_back(device);
    }
    NSNotificationCenter::defaultCenter()->postNotificationName(AVCaptureDeviceWasConnectedNotification, device);
    return device;
}

bool SimulatedDeviceSource::disconnectDevice(const std::string& uniqueID)
{
    NSRef<AVCaptureDevice> device;
    {
        std::lock_guard lock(m_mutex);
        auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                  [&](const auto& present) { return present->uniqueID()->stdString() == uniqueID; });
        if (found == m_devices.end()) {
            return false;
        }
        // Takes a reference before the erase, because the device is still needed for the steps
        // below.
        device = *found;
        m_devices.erase(found);
    }
    // The order matters to observers: the device has left the list and is marked, then the runs
    // are told, and the notification comes last. A handler therefore sees the finished state.
    MarkDeviceDisconnected(device.get());
    for (const auto& link : links()) {
        CallGateScope call(link->gate);
        // The gate is closed once the run is going away; the link itself stays valid through the
        // shared pointer, but run may be used only when the scope was entered.
        if (call) {
            link->run->deviceWasDisconnected(device.get());
        }
    }
    NSNotificationCenter::defaultCenter()->postNotificationName(AVCaptureDeviceWasDisconnectedNotification, device);
    return true;
}

bool SimulatedDeviceSource::setDeviceMediaTypes(const std::string& uniqueID, std::vector<CMMediaType> mediaTypes)
{
    auto device = deviceWithUniqueID(uniqueID);
    if (!device) {
        return false;
    }
    SetDeviceMediaTypes(device.get(), std::move(mediaTypes));
    return true;
}

// Returns the first match in list order, or null if no present device has the ID. The returned
// reference keeps the device alive even if it is removed right afterwards.
NSRef<AVCaptureDevice> SimulatedDeviceSource::deviceWithUniqueID(const std::string& uniqueID) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& device : m_devices) {
        if (device->uniqueID()->stdString() == uniqueID) {
            return device;
        }
    }
    return nullptr;
}

void SimulatedDeviceSource::setHotplugPeriod(std::optional<std::chrono::milliseconds> period)
{
    // The old thread and its camera are cleared away before a new period begins. The new loop
    // starts with the camera absent, so it first appears after one full period.
    stopHotplug();
    if (period) {
        startHotplug(*period, false);
    }
}

void SimulatedDeviceSource::startHotplug(std::chrono::milliseconds period, bool connected)
{
    // The new thread takes this mutex first, so it cannot test the stop flag or the period until
    // both are set and the thread object is stored.
    std::lock_guard lock(m_hotplugMutex);
    m_hotplugPeriod = period;
    m_hotplugStopping = false;
    m_hotplugThread = std::thread([this, connected] { hotplugLoop(connected); });
}

void SimulatedDeviceSource::stopHotplug()
{
    std::thread thread;
    {
        std::lock_guard lock(m_hotplugMutex);
        m_hotplugStopping = true;
        m_hotplugPeriod.reset();
        m_hotplugWake.notify_all();
        // Moved out under the lock so that joining can happen without it: the loop needs this
        // mutex to wake up and leave.
        thread = std::move(m_hotplugThread);
    }
    if (thread.joinable()) {
        // A thread cannot join itself, which would be the case when a notification handler running
        // on the hot-plug thread gets here.
        if (thread.get_id() == std::this_thread::get_id()) {
            // A connected/disconnected handler turned hot-plug off.
            thread.detach();
        } else {
            thread.join();
        }
    }
    // Leaves no hot-plug camera behind. If it is not listed, the call returns false and has no
    // effect.
    disconnectDevice(HotplugCameraID);
}

// Runs on the hot-plug thread; notifications are posted from it.
void SimulatedDeviceSource::hotplugLoop(bool connected)
{
    std::unique_lock lock(m_hotplugMutex);
    while (!m_hotplugStopping && m_hotplugPeriod) {
        // Waits one period between actions. A true result means stop was requested, which ends the
        // wait early instead of letting the period run out.
        if (m_hotplugWake.wait_for(lock, *m_hotplugPeriod, [this] { return m_hotplugStopping; })) {
            break;
        }
        // Connecting and disconnecting post notifications, and a handler may change the hot-plug
        // period, which needs this mutex. Keeping it locked would deadlock there.
        lock.unlock();
        if (connected) {
            connected = !disconnectDevice(HotplugCameraID);
        } else {
            connectDevice(HotplugCamera());
            connected = true;
        }
        lock.lock();
    }
}

void SimulatedDeviceSource::setFault(Fault fault, bool enabled)
{
    std::lock_guard lock(m_mutex);
    if (enabled) {
        m_faults.insert(fault);
    } else {
        m_faults.erase(fault);
    }
}

void SimulatedDeviceSource::clearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

bool SimulatedDeviceSource::hasFault(Fault fault) const
{
    std::lock_guard lock(m_mutex);
    return m_faults.count(fault) != 0;
}

void SimulatedDeviceSource::setAudioBufferDuration(CMTime duration)
{
    // An invalid, zero or negative duration is logged and the previous setting stays in force.
    if (!CMTIME_IS_VALID(duration) || duration.timescale <= 0 || duration.value <= 0) {
        LOG(ERROR) << "Simulated audio buffer duration must be a positive time; unchanged";
        return;
    }
    std::lock_guard lock(m_mutex);
    m_audioBufferDuration = duration;
}

CMTime SimulatedDeviceSource::audioBufferDuration() const
{
    std::lock_guard lock(m_mutex);
    return m_audioBufferDuration;
}

void SimulatedDeviceSource::setManualMode(bool manual)
{
    std::lock_guard lock(m_mutex);
    m_manualMode = manual;
}

bool SimulatedDeviceSource::isManualMode() const
{
    std::lock_guard lock(m_mutex);
    return m_manualMode;
}

void SimulatedDeviceSource::setTransitionDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    // Negative delays are raised to 0.
    m_transitionDelay = std::max(delay, std::chrono::milliseconds(0));
}

std::chrono::milliseconds SimulatedDeviceSource::transitionDelay() const
{
    std::lock_guard lock(m_mutex);
    return m_transitionDelay;
}

// Hands out a copy so callers can walk the links and call into runs without the mutex. The shared
// pointers keep each link alive even if its run unregisters meanwhile.
std::vector<std::shared_ptr<SimulatedCaptureRun::Link>> SimulatedDeviceSource::links() const
{
    std::lock_guard lock(m_mutex);
    return m_links;
}

bool SimulatedDeviceSource::push(CMSampleBufferRef sampleBuffer, CMMediaType mediaType, bool dropped)
{
    bool delivered = false;
    for (const auto& link : links()) {
        // Runs that are not capturing get no samples.
        if (!link->capturing) {
            continue;
        }
        CaptureRunListener::DeliveryCounts counts;
        {
            // The gate is held for the delivery alone and released before the waits below, so it
            // is not kept occupied while queued callbacks finish.
            CallGateScope call(link->gate);
            if (!call) {
                continue;
            }
            counts = link->listener->deliver(sampleBuffer, mediaType, dropped, false);
        }
        countDelivery(mediaType, counts);
        // Makes push synchronous: it moves on to the next run after the callbacks queued for this
        // one have finished.
        for (const auto& queuedCall : counts.calls) {
            queuedCall.wait();
        }
        // True overall if at least one run delivered the sample, even when others did not.
        delivered = delivered || counts.delivered > 0;
    }
    return delivered;
}

void SimulatedDeviceSource::postRuntimeError(AVCaptureSession* session)
{
    for (const auto& link : links()) {
        // With a session given, its run fails whether or not it is capturing; with null, every
        // capturing run fails.
        if ((session && link->session != session) || (!session && !link->capturing)) {
            continue;
        }
        CallGateScope call(link->gate);
        if (call) {
            link->listener->runDidFail("Simulated runtime error");
        }
    }
}

void SimulatedDeviceSource::completePendingTransitions()
{
    for (const auto& link : links()) {
        CallGateScope call(link->gate);
        if (call) {
            link->run->completeTransitionNow();
        }
    }
}

int SimulatedDeviceSource::runningSessionCount() const
{
    std::lock_guard lock(m_mutex);
    // Counts capturing runs, so one that is registered but still waiting for a delayed start is
    // left out.
    return static_cast<int>(std::count_if(m_links.begin(), m_links.end(), [](const auto& link) {
        return link->capturing.load();
    }));
}

std::vector<ConfigurationCall> SimulatedDeviceSource::configurationLog() const
{
    std::lock_guard lock(m_mutex);
    return {m_log.begin(), m_log.end()};
}

void SimulatedDeviceSource::clearConfigurationLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

std::int64_t SimulatedDeviceSource::deliveredCount(CMMediaType mediaType) const
{
    // Any media type other than video reads the audio counter.
    return mediaType == kCMMediaType_Video ? m_deliveredVideo.load() : m_deliveredAudio.load();
}

std::int64_t SimulatedDeviceSource::droppedVideoCount() const
{
    return m_droppedVideo.load();
}

void SimulatedDeviceSource::registerRun(const std::shared_ptr<SimulatedCaptureRun::Link>& link)
{
    std::lock_guard lock(m_mutex);
    m_links.push_back(link);
}

void SimulatedDeviceSource::unregisterRun(const SimulatedCaptureRun::Link* link)
{
    std::lock_guard lock(m_mutex);
    // Matches by address, so the run can identify its link with a plain pointer. Copies obtained
    // earlier from links() still hold it, which is why callers check the gate.
    m_links.erase(std::remove_if(m_links.begin(), m_links.end(), [&](const auto& held) { return held.get() == link; }),
                  m_links.end());
}

void SimulatedDeviceSource::countDelivery(CMMediaType mediaType, const CaptureRunListener::DeliveryCounts& counts)
{
    if (mediaType == kCMMediaType_Video) {
        // The delivered count includes dropped samples, so they are subtracted here. With
        // delivered 5, dropped 2 and discarded 1, the video counter grows by 3 and the dropped
        // counter by 3. Audio adds its delivered count unchanged.
        m_deliveredVideo += counts.delivered - counts.dropped;
        m_droppedVideo += counts.dropped + counts.discarded;
    } else {
        m_deliveredAudio += counts.delivered;
    }
}

} // namespace KorosPlatform
