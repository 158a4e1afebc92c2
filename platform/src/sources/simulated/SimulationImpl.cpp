/*
 * Answers the capture model's calls from simulated state and records what the model did. Before an
 * operation the model asks approve, which consults the faults and lets it pass, refuses it or
 * raises; afterwards configurationDidChange turns the change into a log entry. Runs register a
 * link here and report their delivery counts. A background thread can make one extra camera come
 * and go through the owner's public connect and disconnect calls, so observers see it like any
 * other device. The device list, the listing pause and the hot-plug thread each have their own
 * mutex, and no method here holds two of them at once.
 */
#include "SimulationImpl.h"

#include "DeviceSetOptions.h"
#include "SimulatedDeviceFactory.h"
#include "Platform/AudioToolbox/CoreAudioTypes.h"
#include "Platform/CoreMedia/CMFormatDescription.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSString.h"

#include <algorithm>

namespace KorosPlatform {

namespace {

// "vide", "soun", ...
std::string FourCCText(FourCharCode code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // Takes the highest byte first: 0x76696465 gives 0x76, 0x69, 0x64, 0x65, which reads
        // "vide". Bytes outside printable ASCII become '?', so log lines stay readable.
        const auto c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
        text[static_cast<std::size_t>(i)] = (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

// Gives text such as "vide 1280x720" or "soun 48000 Hz 2 ch". The sample rate loses its fraction,
// and a format without a stream description shows only its type.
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


// These strings end up in the log and are what configurationCallCount compares with, so changing
// one changes what callers must ask for.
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
    // The outcome is looked at first: a call that failed logs how it failed, and its value is not
    // read.
    switch (change.outcome) {
    case Outcome::Refused: return "refused";
    case Outcome::Raised: return "raised";
    case Outcome::Unbalanced: return change.call == Call::UnlockForConfiguration ? "not locked" : "unbalanced";
    case Outcome::Done: break;
    }
    switch (change.call) {
    case Call::SetSessionPreset: return change.preset->stdString();
    case Call::AddOutput: return change.outputMediaType->stdString();
    case Call::SetActiveFormat: return DescribeFormat(change.format);
    case Call::SetActiveVideoMinFrameDuration:
        // A duration is logged as value/timescale, so 1/30 stands for a thirtieth of a second.
        return CMTIME_IS_VALID(change.duration)
            ? std::to_string(change.duration.value) + "/" + std::to_string(change.duration.timescale)
            : std::string("invalid");
    // The other calls carry no value, and their column stays empty.
    default: return "";
    }
}

// The text becomes the reason of the exception that approve raises.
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

// Only stores the owner: its pointer to this object is not set yet, so nothing here may call
// through it.
Simulation::Impl::Impl(Simulation& owner) : owner(owner)
{
    devices = makeDevices(DeviceSetOptions::devicesFromEnvironment());
}

// The loop uses members of this object, and destroying a std::thread that is still joinable ends
// the process.
Simulation::Impl::~Impl()
{
    stopHotplug();
}

DeviceSpec Simulation::Impl::hotplugCamera()
{
    DeviceSpec camera = DeviceSpec::camera(0);
    // An ID of its own lets the loop and setHotplugPeriod remove this camera without touching the
    // configured ones.
    camera.uniqueID = HotplugCameraID;
    camera.localizedName = "Simulated Hot-plug Camera";
    return camera;
}

std::vector<NSRef<AVCaptureDevice>> Simulation::Impl::makeDevices(const std::vector<DeviceSpec>& described)
{
    std::vector<NSRef<AVCaptureDevice>> made;
    for (const DeviceSpec& description : described) {
        made.push_back(SimulatedDeviceFactory::makeDevice(this, description));
    }
    return made;
}

std::vector<NSRef<AVCaptureDevice>> Simulation::Impl::presentDevices()
{
    {
        std::unique_lock pause(pauseMutex);
        // Compares before it counts down: from 2, the calls see 2, 1 and 0, and the third one
        // pauses. The count is then cleared, so one arming holds one listing.
        if (listingsBeforePause && (*listingsBeforePause)-- == 0) {
            listingsBeforePause.reset();
            listingPaused = true;
            pauseChanged.notify_all();
            // Waiting releases pauseMutex, which lets resumeDeviceListing get in. The list is
            // copied only afterwards, so a held listing returns devices as they are when it
            // resumes.
            pauseChanged.wait(pause, [this] { return !listingPaused; });
        }
    }
    std::lock_guard lock(mutex);
    return devices;
}

std::unique_ptr<CaptureRun> Simulation::Impl::createRun(const CaptureRunRequest& request)
{
    return std::make_unique<SimulatedCaptureRun>(owner, request);
}

// Faults act in two ways: some make the call return false, others raise an NSException out of it.
// hasFault takes the mutex, so it must not be held here.
bool Simulation::Impl::approve(ControlCall call, const AVCaptureDevice*)
{
    auto raiseIf = [&](Fault fault) {
        if (owner.hasFault(fault)) {
            NSException::raise(NSGenericException, NameOf(fault));
        }
        return true;
    };
    switch (call) {
    case ControlCall::DeviceInput:
        return !owner.hasFault(Fault::NilDeviceInput);
    case ControlCall::CanAddInput:
        return !owner.hasFault(Fault::CanAddInputRefused);
    case ControlCall::CanAddOutput:
        return !owner.hasFault(Fault::CanAddOutputRefused);
    case ControlCall::CanSetSessionPreset:
        return !owner.hasFault(Fault::CanSetSessionPresetRefused);
    case ControlCall::LockForConfiguration:
        return !owner.hasFault(Fault::LockForConfigurationRefused);
    case ControlCall::AddInput:
        return raiseIf(Fault::AddInputThrows);
    case ControlCall::SetActiveFormat:
        return raiseIf(Fault::SetActiveFormatThrows);
    case ControlCall::SetActiveVideoMinFrameDuration:
        return raiseIf(Fault::SetActiveVideoMinFrameDurationThrows);
    }
    // Control calls without a case above are approved.
    return true;
}

void Simulation::Impl::configurationDidChange(const ConfigurationChange& change)
{
    // The entry is built before the lock is taken. It identifies its object by the session's
    // address, or by the device's when there is no session.
    ConfigurationCall call{MethodOf(change.call), change.device ? change.device->uniqueID()->stdString() : "",
                           ValueOf(change), change.session ? static_cast<const void*>(change.session) : change.device,
                           change.format, change.duration};
    std::lock_guard lock(mutex);
    log.push_back(call);
    // Drops the oldest entry, so the 10001st call pushes out the first and memory stays bounded.
    if (log.size() > MaxLogEntries) {
        log.pop_front();
    }
}

// The copy shares ownership, so a caller can loop over links while runs register or unregister.
std::vector<std::shared_ptr<SimulatedCaptureRun::Link>> Simulation::Impl::links() const
{
    std::lock_guard lock(mutex);
    return runLinks;
}

void Simulation::Impl::registerRun(const std::shared_ptr<SimulatedCaptureRun::Link>& link)
{
    std::lock_guard lock(mutex);
    runLinks.push_back(link);
}

void Simulation::Impl::unregisterRun(const SimulatedCaptureRun::Link* link)
{
    // An unknown link removes nothing.
    std::lock_guard lock(mutex);
    runLinks.erase(std::remove_if(runLinks.begin(), runLinks.end(), [&](const auto& held) { return held.get() == link; }),
                   runLinks.end());
}

void Simulation::Impl::countDelivery(CMMediaType mediaType, const CaptureRunListener::DeliveryCounts& counts)
{
    if (mediaType == kCMMediaType_Video) {
        // Delivered includes dropped ones: delivered 5, dropped 2 and discarded 1 add 3 to each
        // video counter. For audio only the delivered figure is used.
        deliveredVideo += counts.delivered - counts.dropped;
        droppedVideo += counts.dropped + counts.discarded;
    } else {
        deliveredAudio += counts.delivered;
    }
}

std::chrono::milliseconds Simulation::Impl::transitionDelay() const
{
    std::lock_guard lock(mutex);
    return transitionDelayValue;
}

// stopHotplug must have run before a second start, because assigning to a joinable std::thread
// ends the process.
void Simulation::Impl::startHotplug(std::chrono::milliseconds period, bool connected)
{
    std::lock_guard lock(m_hotplugMutex);
    m_hotplugPeriod = period;
    m_hotplugStopping = false;
    m_hotplugThread = std::thread([this, connected] { hotplugLoop(connected); });
}

void Simulation::Impl::stopHotplug()
{
    std::thread thread;
    {
        std::lock_guard lock(m_hotplugMutex);
        m_hotplugStopping = true;
        m_hotplugPeriod.reset();
        m_hotplugWake.notify_all();
        // Taken out under the lock but joined outside it, since the loop needs this mutex to
        // finish. It also leaves the member empty, so a repeated stop has nothing to join.
        thread = std::move(m_hotplugThread);
    }
    if (thread.joinable()) {
        // A thread cannot join itself.
        if (thread.get_id() == std::this_thread::get_id()) {
            // A connected/disconnected handler turned hot-plug off.
            thread.detach();
        } else {
            thread.join();
        }
    }
}

void Simulation::Impl::hotplugLoop(bool connected)
{
    std::unique_lock lock(m_hotplugMutex);
    while (!m_hotplugStopping && m_hotplugPeriod) {
        // True means a stop was requested, which ends the wait early; false means a full period
        // passed and the camera changes state.
        if (m_hotplugWake.wait_for(lock, *m_hotplugPeriod, [this] { return m_hotplugStopping; })) {
            break;
        }
        // The calls below post notifications, and a handler may turn hot-plug off, which takes
        // this mutex.
        lock.unlock();
        if (connected) {
            connected = !owner.disconnectDevice(HotplugCameraID);
        } else {
            owner.connectDevice(hotplugCamera());
            connected = true;
        }
        lock.lock();
    }
}

} // namespace KorosPlatform
