/*
 * Runs a capture session: it collects inputs and outputs, asks the device source for a run when
 * started, and passes the run's sample buffers to the outputs of the matching media type. The
 * session object takes the public calls, while its Impl listens to the run and moves a four-step
 * state under one mutex. Each start makes a fresh gate, which cuts off delegate calls at the stop,
 * and a hold, which keeps them back until the started notification has been handled. The source,
 * the run and notification handlers are called without that mutex, because they may call back into
 * the session.
 */
#include "Platform/AVFoundation/AVCaptureSession.h"

#include "AVCaptureDeviceImpl.h"
#include "AVCaptureOutputImpl.h"
#include "Dispatch/CallGate.h"
#include "Foundation/NotificationPosting.h"
#include "Platform/Sources/DeviceSource.h"
#include "Platform/AVFoundation/AVCaptureDeviceInput.h"
#include "Platform/AVFoundation/AVError.h"
#include "Platform/Foundation/NSArray.h"
#include "Platform/Foundation/NSDictionary.h"
#include "Platform/Foundation/NSError.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSNotification.h"
#include "Platform/Foundation/NSNotificationCenter.h"

#include <glog/logging.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

NSString* const AVCaptureSessionPresetHigh = NSString::constant("AVCaptureSessionPresetHigh");
NSString* const AVCaptureSessionPresetMedium = NSString::constant("AVCaptureSessionPresetMedium");
NSString* const AVCaptureSessionPresetLow = NSString::constant("AVCaptureSessionPresetLow");
NSString* const AVCaptureSessionPreset640x480 = NSString::constant("AVCaptureSessionPreset640x480");
NSString* const AVCaptureSessionPreset1280x720 = NSString::constant("AVCaptureSessionPreset1280x720");
NSString* const AVCaptureSessionPreset1920x1080 = NSString::constant("AVCaptureSessionPreset1920x1080");
NSString* const AVCaptureSessionRuntimeErrorNotification = NSString::constant("AVCaptureSessionRuntimeErrorNotification");
NSString* const AVCaptureSessionDidStartRunningNotification =
    NSString::constant("AVCaptureSessionDidStartRunningNotification");
NSString* const AVCaptureSessionDidStopRunningNotification =
    NSString::constant("AVCaptureSessionDidStopRunningNotification");
NSString* const AVCaptureSessionErrorKey = NSString::constant("AVCaptureSessionErrorKey");

using KorosPlatform::CallGate;
using KorosPlatform::CaptureRun;
using KorosPlatform::ConfigurationChange;
using KorosPlatform::ControlCall;
using Call = KorosPlatform::ConfigurationChange::Call;
using Outcome = KorosPlatform::ConfigurationChange::Outcome;

namespace {

// Compares by text, not by pointer, so a string the caller built itself with the text of a
// constant is accepted too.
bool IsKnownPreset(AVCaptureSessionPreset preset)
{
    for (const NSString* known : {AVCaptureSessionPresetHigh, AVCaptureSessionPresetMedium, AVCaptureSessionPresetLow,
                                  AVCaptureSessionPreset640x480, AVCaptureSessionPreset1280x720,
                                  AVCaptureSessionPreset1920x1080}) {
        if (known->isEqualToString(preset)) {
            return true;
        }
    }
    return false;
}

// Holds the delegate calls of a run's outputs from its start until the handlers of its started
// notification have run: a host takes the streams in its started handler, and a source whose first
// buffer comes at once (a replay) would otherwise hand it to nobody. Released once, by the first of
// those handlers finishing, the run stopping, or the hold going.
class DeliveryHold {
public:
    explicit DeliveryHold(std::vector<NSRef<AVCaptureOutput>> outputs) : m_outputs(std::move(outputs))
    {
        for (auto& output : m_outputs) {
            output->impl().holdCalls();
        }
    }
    ~DeliveryHold() { release(); }
    DeliveryHold(const DeliveryHold&) = delete;
    DeliveryHold& operator=(const DeliveryHold&) = delete;

    // Any thread.
    void release()
    {
        // A started handler and a stop can arrive here together on two threads. The loser of that
        // race waits until the winner has gone through the outputs, so for both the held calls are
        // queued when release returns.
        std::call_once(m_released, [this] {
            for (auto& output : m_outputs) {
                output->impl().releaseCalls();
            }
        });
    }

private:
    const std::vector<NSRef<AVCaptureOutput>> m_outputs;
    std::once_flag m_released;
};

// Null both for a null input and for one that is not a device input: dynamic_cast passes null
// through, which lets addInput call this before its argument is checked.
AVCaptureDevice* DeviceOf(AVCaptureInput* input)
{
    auto* deviceInput = dynamic_cast<AVCaptureDeviceInput*>(input);
    return deviceInput ? deviceInput->device() : nullptr;
}

} // namespace

// The session's state and its side of the capture run. mutex guards every field below it; the
// transition mutex keeps startRunning, stopRunning and destruction apart.
struct KOROS_PLATFORM_PRIVATE AVCaptureSession::Impl final : KorosPlatform::CaptureRunListener {
    // startRunning goes from Idle to Starting, finishStart from Starting to Running, stopRunning
    // from Starting or Running to Stopping, and finishStop from whatever is not Idle back to Idle.
    // deliver takes buffers in every state but Idle.
    enum class State { Idle, Starting, Running, Stopping };

    // Not retained, since the session owns this object and a reference back would keep both alive
    // for good; post takes a temporary one instead.
    AVCaptureSession* owner = nullptr;
    // Where this session's devices and runs come from, for its whole life.
    KorosPlatform::DeviceSource* const source = &KorosPlatform::DeviceSource::active();
    std::mutex transitionMutex;

    // Locked before an output's own mutex where the two nest, as in removeOutput and the
    // destructor; nesting them the other way round could deadlock.
    mutable std::mutex mutex;
    std::vector<NSRef<AVCaptureInput>> inputs;
    std::vector<NSRef<AVCaptureOutput>> outputs;
    NSRef<NSArray> inputsSnapshot = NSArray::array();
    NSRef<NSArray> outputsSnapshot = NSArray::array();
    NSRef<NSString> preset = NSRef<NSString>::retained(AVCaptureSessionPresetHigh);
    // Counts open beginConfiguration calls so that commitConfiguration can tell an unmatched one.
    // Changes are not put off while it is above zero: inputs, outputs and preset are stored at
    // once.
    int configurationDepth = 0;
    State state = State::Idle;
    // The started notification went out for the current run.
    bool started = false;
    std::unique_ptr<CaptureRun> run;
    std::shared_ptr<CallGate> deliveryGate;
    std::shared_ptr<DeliveryHold> deliveryHold;

    // Call with mutex held. New arrays replace the old ones instead of being edited, so an array a
    // caller retained earlier keeps its contents.
    void rebuildSnapshots()
    {
        std::vector<NSObject*> in(inputs.begin(), inputs.end());
        std::vector<NSObject*> out(outputs.begin(), outputs.end());
        inputsSnapshot = NSArray::arrayWithVector(in);
        outputsSnapshot = NSArray::arrayWithVector(out);
    }

    // Call without mutex: the source receives the session pointer, and a getter called through it
    // would lock the same mutex again.
    void tell(ConfigurationChange change) const
    {
        change.session = owner;
        source->configurationDidChange(change);
    }

    // afterHandlers runs once the handlers of the notification have run (at once when none is posted).
    void post(NSString* name, const char* failure = nullptr, std::function<void()> afterHandlers = {})
    {
        // A run thread may report while the last reference to the session is being given up:
        // then there is nobody left to tell, and the session must not be revived.
        if (!owner->tryRetain()) {
            if (afterHandlers) {
                afterHandlers();
            }
            return;
        }
        // Takes over the reference that tryRetain added, without a second retain, so the session
        // lives through the handlers and gives that reference back when self goes out of scope.
        auto self = NSRef<AVCaptureSession>::adopt(owner);
        NSRef<NSDictionary> userInfo;
        if (failure) {
            auto error = NSError::errorWithDomain(AVFoundationErrorDomain, -11800, failure);
            NSObject* value = error.get();
            NSObject* key = AVCaptureSessionErrorKey;
            userInfo = NSDictionary::dictionaryWithObjects(&value, &key, 1);
        }
        const auto notification = NSNotification::notificationWithName(name, self, userInfo);
        if (afterHandlers) {
            KorosPlatform::PostNotificationThen(notification, std::move(afterHandlers));
        } else {
            NSNotificationCenter::defaultCenter()->postNotification(notification);
        }
    }

    void finishStart()
    {
        std::shared_ptr<DeliveryHold> hold;
        {
            std::lock_guard lock(mutex);
            // A stop may have come in while the run was starting. The state is then Stopping or
            // Idle, so no started notification goes out, and because started stays false
            // finishStop posts no stopped one either. A repeated report finds Running and is
            // ignored too.
            if (state != State::Starting) {
                return;
            }
            state = State::Running;
            started = true;
            hold = deliveryHold;
        }
        // The capture keeps the hold alive on its own, as finishStop may empty deliveryHold while
        // handlers are still running.
        post(AVCaptureSessionDidStartRunningNotification, nullptr, [hold] {
            if (hold) {
                hold->release();
            }
        });
    }

    // Closes the gate so that no delegate call runs once this returns.
    void finishStop(bool notify)
    {
        std::shared_ptr<CallGate> gate;
        std::shared_ptr<DeliveryHold> hold;
        bool wasRunning = false;
        {
            std::lock_guard lock(mutex);
            // Makes a second call harmless: stopRunning and runDidStop may both get here for one
            // stop, and only the first finds a state other than Idle.
            if (state == State::Idle) {
                return;
            }
            wasRunning = started;
            started = false;
            state = State::Idle;
            gate = deliveryGate;
            hold = std::move(deliveryHold);
        }
        if (gate) {
            // Outside mutex, because close waits for the delegate calls still inside, and one of
            // them may be in isRunning or another method that needs mutex.
            gate->close();
        }
        // After the gate closed: the held calls find it closed and skip their delegate.
        if (hold) {
            hold->release();
        }
        if (notify && wasRunning) {
            post(AVCaptureSessionDidStopRunningNotification);
        }
    }

    // CaptureRunListener: called on the run's threads.
    DeliveryCounts deliver(CMSampleBufferRef sampleBuffer, CMMediaType mediaType, bool dropped, bool live) override
    {
        DeliveryCounts counts;
        std::vector<NSRef<AVCaptureOutput>> targets;
        std::shared_ptr<CallGate> gate;
        {
            // Only the choice of targets happens under the lock. The retained copies and the
            // shared gate stay valid if an output is removed or the session stops during the loop
            // below.
            std::lock_guard lock(mutex);
            if (state == State::Idle) {
                return counts;
            }
            gate = deliveryGate;
            AVMediaType wanted = mediaType == kCMMediaType_Video ? AVMediaTypeVideo : AVMediaTypeAudio;
            for (auto& output : outputs) {
                if (output->mediaType()->isEqualToString(wanted)) {
                    targets.push_back(output);
                }
            }
        }
        using Outcome = AVCaptureOutput::Impl::Outcome;
        for (auto& output : targets) {
            std::shared_future<void> completion;
            // Live buffers pass no completion, so counts.calls fills only for the others, whose
            // sender can then wait for each call to finish.
            const auto outcome = output->impl().deliver(sampleBuffer, dropped, gate, live, live ? nullptr : &completion);
            if (completion.valid()) {
                counts.calls.push_back(std::move(completion));
            }
            switch (outcome) {
            case Outcome::NoDelegate:
                break;
            case Outcome::Delivered:
                ++counts.delivered;
                break;
            // The delegate was called, though with the drop callback, so this counts twice. Three
            // outputs that give Delivered, DeliveredAsDropped and Discarded make delivered 2,
            // dropped 1 and discarded 1; an output without a delegate adds nothing.
            case Outcome::DeliveredAsDropped:
                ++counts.delivered;
                ++counts.dropped;
                break;
            case Outcome::Discarded:
                ++counts.discarded;
                break;
            }
        }
        return counts;
    }

    void runDidStart() override { finishStart(); }

    void runDidStop() override
    {
        {
            std::lock_guard lock(mutex);
            if (state != State::Stopping) {
                return;
            }
        }
        finishStop(true);
    }

    void runDidFail(const char* reason) override
    {
        // Leaves state, gate and hold as they are: a failure reported here does not stop the
        // session by itself.
        post(AVCaptureSessionRuntimeErrorNotification, reason ? reason : "Capture failed");
    }
};

AVCaptureSession::AVCaptureSession() : m_impl(std::make_unique<Impl>())
{
    m_impl->owner = this;
}

AVCaptureSession* AVCaptureSession::alloc()
{
    return new AVCaptureSession();
}

AVCaptureSession* AVCaptureSession::init()
{
    return this;
}

AVCaptureSession::~AVCaptureSession()
{
    // Moved out so that the run can be destroyed after both locks are released, yet before m_impl,
    // which it uses as its listener.
    std::unique_ptr<CaptureRun> run;
    {
        std::lock_guard transition(m_impl->transitionMutex);
        {
            std::lock_guard lock(m_impl->mutex);
            run = std::move(m_impl->run);
        }
        if (run) {
            run->stop(false);
        }
        m_impl->finishStop(false);
        std::lock_guard lock(m_impl->mutex);
        for (auto& output : m_impl->outputs) {
            std::lock_guard outputLock(output->impl().mutex);
            // The outputs may outlive the session, and a stale pointer here would make
            // canAddOutput refuse them for good.
            output->impl().session = nullptr;
        }
    }
    run.reset();
}

void AVCaptureSession::beginConfiguration()
{
    {
        std::lock_guard lock(m_impl->mutex);
        ++m_impl->configurationDepth;
    }
    m_impl->tell({Call::BeginConfiguration});
}

void AVCaptureSession::commitConfiguration()
{
    bool balanced = true;
    {
        std::lock_guard lock(m_impl->mutex);
        // The depth never drops below zero. After begin, commit, commit, the second commit finds
        // 0, leaves it there and reports Unbalanced; it does not raise.
        if (m_impl->configurationDepth > 0) {
            --m_impl->configurationDepth;
        } else {
            balanced = false;
        }
    }
    m_impl->tell({Call::CommitConfiguration, balanced ? Outcome::Done : Outcome::Unbalanced});
}

bool AVCaptureSession::canSetSessionPreset(AVCaptureSessionPreset preset) const
{
    return IsKnownPreset(preset) && m_impl->source->approve(ControlCall::CanSetSessionPreset, nullptr);
}

void AVCaptureSession::setSessionPreset(AVCaptureSessionPreset preset)
{
    if (!canSetSessionPreset(preset)) {
        m_impl->tell({.call = Call::SetSessionPreset, .outcome = Outcome::Raised, .preset = preset});
        NSException::raise(NSInvalidArgumentException, "setSessionPreset: the preset cannot be set");
    }
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->preset = NSRef<NSString>::retained(const_cast<NSString*>(preset));
    }
    m_impl->tell({.call = Call::SetSessionPreset, .preset = preset});
}

AVCaptureSessionPreset AVCaptureSession::sessionPreset() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->preset.get();
}

bool AVCaptureSession::canAddInput(AVCaptureInput* input) const
{
    if (!input) {
        return false;
    }
    AVCaptureDevice* device = DeviceOf(input);
    if (device && !device->isConnected()) {
        return false;
    }
    {
        std::lock_guard lock(m_impl->mutex);
        for (auto& existing : m_impl->inputs) {
            if (existing.get() == input) {
                return false;
            }
        }
    }
    return m_impl->source->approve(ControlCall::CanAddInput, device);
}

void AVCaptureSession::addInput(AVCaptureInput* input)
{
    const ConfigurationChange raised{.call = Call::AddInput, .outcome = Outcome::Raised, .device = DeviceOf(input)};
    try {
        // The source may raise an exception of its own here; it is reported as Raised and passed
        // on unchanged by the bare throw.
        m_impl->source->approve(ControlCall::AddInput, DeviceOf(input));
    } catch (const NSException&) {
        m_impl->tell(raised);
        throw;
    }
    if (!canAddInput(input)) {
        m_impl->tell(raised);
        NSException::raise(NSInvalidArgumentException, "addInput: the input cannot be added");
    }
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->inputs.push_back(NSRef<AVCaptureInput>::retained(input));
        m_impl->rebuildSnapshots();
        if (m_impl->state != Impl::State::Idle) {
            LOG(WARNING) << "An input added to a running session is used from its next start";
        }
    }
    m_impl->tell({.call = Call::AddInput, .device = DeviceOf(input)});
}

void AVCaptureSession::removeInput(AVCaptureInput* input)
{
    std::lock_guard lock(m_impl->mutex);
    auto& inputs = m_impl->inputs;
    inputs.erase(std::remove_if(inputs.begin(), inputs.end(), [&](const auto& held) { return held.get() == input; }),
                 inputs.end());
    m_impl->rebuildSnapshots();
}

bool AVCaptureSession::canAddOutput(AVCaptureOutput* output) const
{
    if (!output) {
        return false;
    }
    {
        std::lock_guard outputLock(output->impl().mutex);
        // Set by whichever session holds the output, this one included, so the test also refuses
        // an output that was already added here.
        if (output->impl().session) {
            return false;
        }
    }
    return m_impl->source->approve(ControlCall::CanAddOutput, nullptr);
}

void AVCaptureSession::addOutput(AVCaptureOutput* output)
{
    if (!canAddOutput(output)) {
        m_impl->tell({Call::AddOutput, Outcome::Raised});
        NSException::raise(NSInvalidArgumentException, "addOutput: the output cannot be added");
    }
    {
        std::lock_guard outputLock(output->impl().mutex);
        output->impl().session = this;
    }
    {
        std::lock_guard lock(m_impl->mutex);
        // deliver reads this list for each buffer, so an output added during a run can get the
        // next one. Whether the run was asked for video or audio was settled in startRunning.
        m_impl->outputs.push_back(NSRef<AVCaptureOutput>::retained(output));
        m_impl->rebuildSnapshots();
    }
    m_impl->tell({.call = Call::AddOutput, .outputMediaType = output->mediaType()});
}

void AVCaptureSession::removeOutput(AVCaptureOutput* output)
{
    std::lock_guard lock(m_impl->mutex);
    auto& outputs = m_impl->outputs;
    auto found = std::find_if(outputs.begin(), outputs.end(), [&](const auto& held) { return held.get() == output; });
    if (found == outputs.end()) {
        return;
    }
    {
        std::lock_guard outputLock(output->impl().mutex);
        // Done before the erase, which drops the session's reference and with it possibly the
        // output.
        output->impl().session = nullptr;
    }
    outputs.erase(found);
    m_impl->rebuildSnapshots();
}

NSArray* AVCaptureSession::inputs() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->inputsSnapshot.get();
}

NSArray* AVCaptureSession::outputs() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->outputsSnapshot.get();
}

void AVCaptureSession::startRunning()
{
    std::unique_lock transition(m_impl->transitionMutex);
    std::unique_ptr<CaptureRun> finished;
    KorosPlatform::CaptureRunRequest request;
    {
        std::lock_guard lock(m_impl->mutex);
        // Also returns while a stop is pending: the session can start again only once finishStop
        // has set Idle.
        if (m_impl->state != Impl::State::Idle) {
            return;
        }
        finished = std::move(m_impl->run);
        request.session = this;
        request.listener = m_impl.get();
        for (auto& input : m_impl->inputs) {
            if (AVCaptureDevice* device = DeviceOf(input.get())) {
                request.devices.push_back(NSRef<AVCaptureDevice>::retained(device));
            }
        }
        bool pixelFormatChosen = false;
        for (auto& output : m_impl->outputs) {
            if (output->mediaType()->isEqualToString(AVMediaTypeVideo)) {
                request.wantsVideo = true;
                // The first video output in order of addition decides the pixel format. With an
                // audio output followed by two video outputs, the request takes the format of the
                // first video output, and the settings of the second are not looked at.
                if (!pixelFormatChosen) {
                    request.videoPixelFormat = output->impl().requestedPixelFormat();
                    pixelFormatChosen = true;
                }
            } else if (output->mediaType()->isEqualToString(AVMediaTypeAudio)) {
                request.wantsAudio = true;
            }
        }
        // The gate offers no way to open it again, so each run gets its own. Calls left over from
        // the run before keep their closed gate and skip the delegate.
        m_impl->deliveryGate = std::make_shared<CallGate>();
        // Made before the run exists, so that even a buffer sent from inside start is held.
        m_impl->deliveryHold = std::make_shared<DeliveryHold>(m_impl->outputs);
        m_impl->state = Impl::State::Starting;
    }
    finished.reset();
    m_impl->tell({Call::StartRunning});

    auto run = m_impl->source->createRun(request);
    // A plain pointer, because ownership moves to m_impl->run, where stopRunning looks for it. It
    // is null if the source made no run, which counts as a failed start.
    CaptureRun* starting = run.get();
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->run = std::move(run);
    }
    // Handlers of the started notification may call stopRunning on this very thread, and a
    // std::mutex cannot be locked twice by one thread.
    transition.unlock();
    const auto outcome = starting ? starting->start() : CaptureRun::Transition::Failed;
    switch (outcome) {
    case CaptureRun::Transition::Done:
        m_impl->finishStart();
        break;
    case CaptureRun::Transition::Pending:
        break;
    case CaptureRun::Transition::Failed:
        // Back to Idle before the post, so a handler of the error notification finds a stopped
        // session.
        m_impl->finishStop(false);
        m_impl->post(AVCaptureSessionRuntimeErrorNotification, "The session could not start capturing");
        break;
    }
}

void AVCaptureSession::stopRunning()
{
    std::unique_lock transition(m_impl->transitionMutex);
    CaptureRun* run = nullptr;
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->state == Impl::State::Idle || m_impl->state == Impl::State::Stopping) {
            return;
        }
        // A session stopped before it started posts no stopped notification (see finishStop).
        m_impl->state = Impl::State::Stopping;
        run = m_impl->run.get();
    }
    transition.unlock();
    m_impl->tell({Call::StopRunning});
    // Not under the transition mutex: a run completing a delayed start may be posting, and a
    // handler of that post may call back into this session.
    auto outcome = run ? run->stop(true) : CaptureRun::Transition::Done;
    if (outcome != CaptureRun::Transition::Pending) {
        m_impl->finishStop(true);
    }
}

bool AVCaptureSession::isRunning() const
{
    std::lock_guard lock(m_impl->mutex);
    // A stop under way still counts as running until finishStop clears started, but a stop that
    // came before the start was complete does not. Starting gives false as well.
    return m_impl->state == Impl::State::Running || (m_impl->state == Impl::State::Stopping && m_impl->started);
}
