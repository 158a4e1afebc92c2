/*
 * Runs one simulated capture: paced threads produce test-pattern frames and tone buffers and hand
 * them to the session's listener. start and stop either act at once or, under certain faults,
 * leave the work to a transition thread that reports when it is done. m_mutex guards the stop,
 * cancel and ending flags and the handing over of thread objects, and m_wake interrupts the waits.
 * Threads are moved out under the lock and joined after it is released. The shared Link carries
 * the listener and its gate, so the transition thread can still use them when the run is gone.
 */
#include "SimulatedCaptureRun.h"

#include "SimulationImpl.h"
#include "TestPattern.h"
#include "ToneGenerator.h"
#include "sources/CaptureThreads.h"
#include "sources/FramePool.h"
#include "Platform/CoreMedia/CMSampleBuffer.h"
#include "Platform/Sources/SourceDevices.h"

#include <glog/logging.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>

namespace KorosPlatform {

namespace {

// Used for the timestamps of both video and audio, so the two kinds share one time line.
std::int64_t MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

CMTime MonotonicTime(std::int64_t nanoseconds)
{
    return CMTimeMake(nanoseconds, 1000000000);
}

} // namespace

// The first device able to deliver a kind is used for it, and one device may serve both. The link
// is registered only after its fields and the devices are set, so the simulation never finds a
// half-filled run.
SimulatedCaptureRun::SimulatedCaptureRun(Simulation& simulation, const CaptureRunRequest& request)
    : m_simulation(simulation), m_link(std::make_shared<Link>()), m_pixelFormat(request.videoPixelFormat)
{
    m_link->listener = request.listener;
    m_link->session = request.session;
    m_link->run = this;
    for (const auto& device : request.devices) {
        if (request.wantsVideo && !m_videoDevice && DeviceCanCapture(device.get(), kCMMediaType_Video)) {
            m_videoDevice = device;
        }
        if (request.wantsAudio && !m_audioDevice && DeviceCanCapture(device.get(), kCMMediaType_Audio)) {
            m_audioDevice = device;
        }
    }
    if (m_pixelFormat != kCVPixelFormatType_32BGRA && m_pixelFormat != kCVPixelFormatType_32ARGB) {
        LOG(WARNING) << "The simulated source delivers BGRA or ARGB only; BGRA it is";
        m_pixelFormat = kCVPixelFormatType_32BGRA;
    }
    m_simulation.impl().registerRun(m_link);
}

// Capture is stopped while the link is still registered. Closing the gate then makes a transition
// thread that still holds the link skip its reports, since its CallGateScope tests false.
SimulatedCaptureRun::~SimulatedCaptureRun()
{
    stop(false);
    m_link->gate.close();
    m_simulation.impl().unregisterRun(m_link.get());
}

// A runtime error is reported from the transition thread too, even without a delay, so the caller
// gets Pending before hearing of the failure.
CaptureRun::Transition SimulatedCaptureRun::start()
{
    const bool delayed = m_simulation.hasFault(Fault::DelayedStart);
    const bool failing = m_simulation.hasFault(Fault::RuntimeError);
    if (!delayed && !failing) {
        beginCapture();
        return Transition::Done;
    }
    launchTransition(true, failing);
    return Transition::Pending;
}

// m_stopRequested is set before the transition is cancelled. A starting thread that has already
// finished its wait then finds it in beginCapture and starts nothing. The stop is deferred only if
// the caller allows it and capture is running.
CaptureRun::Transition SimulatedCaptureRun::stop(bool mayDefer)
{
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    cancelTransition();
    if (mayDefer && m_simulation.hasFault(Fault::DelayedStop) && m_link->capturing) {
        launchTransition(false, false);
        return Transition::Pending;
    }
    endCapture();
    return Transition::Done;
}

// Ends the delay early: the transition thread wakes and goes on as if its deadline had passed.
void SimulatedCaptureRun::completeTransitionNow()
{
    std::lock_guard lock(m_mutex);
    m_transitionComplete = true;
    m_wake.notify_all();
}

void SimulatedCaptureRun::deviceWasDisconnected(const AVCaptureDevice* device)
{
    // The null test matters because a run without video or audio holds a null device for that
    // kind, which a null argument would match.
    if (device == nullptr || (device != m_videoDevice.get() && device != m_audioDevice.get()) || !m_link->capturing) {
        return;
    }
    // Capture ends before the failure is reported, and nothing of the run is used after the
    // report, since the listener may react by ending it.
    endCapture();
    const std::string reason = "The device " + device->uniqueID()->stdString() + " was disconnected";
    LOG(ERROR) << reason;
    m_link->listener->runDidFail(reason.c_str());
}

void SimulatedCaptureRun::cancelTransition()
{
    std::thread transition;
    {
        std::lock_guard lock(m_mutex);
        m_transitionCancelled = true;
        m_wake.notify_all();
        // The thread is taken out under the lock but joined outside it. It needs m_mutex to wake
        // from its wait, so joining while holding the mutex would deadlock.
        transition = std::move(m_transitionThread);
    }
    JoinUnlessSelf(transition);
}

// The transition thread waits for the delay (or completeTransitionNow), then completes the start
// or stop and reports it. It reaches the listener only through the link, and touches nothing of
// the run after its last report: the report may end the session and with it the run.
void SimulatedCaptureRun::launchTransition(bool starting, bool reportRuntimeError)
{
    // A deferred stop always waits. A start launched only for the runtime error does not: its
    // deadline is now, so capture begins at once.
    const bool waits = starting ? m_simulation.hasFault(Fault::DelayedStart) : true;
    const auto deadline = std::chrono::steady_clock::now() + (waits ? m_simulation.impl().transitionDelay() : std::chrono::milliseconds(0));
    // Held until the thread object is stored. The new thread needs the same mutex first, so it
    // cannot finish its wait before m_transitionThread refers to it.
    std::lock_guard lock(m_mutex);
    m_transitionComplete = false;
    // stop() has just set this through cancelTransition. Without the reset, the thread of a
    // deferred stop would return immediately and never end the capture or report.
    m_transitionCancelled = false;
    m_transitionThread = std::thread([this, starting, reportRuntimeError, deadline, link = m_link] {
        {
            // The block releases the lock before beginCapture or endCapture, which lock the same
            // mutex.
            std::unique_lock wait(m_mutex);
            m_wake.wait_until(wait, deadline, [this] { return m_transitionComplete || m_transitionCancelled; });
            if (m_transitionCancelled) {
                return;
            }
        }
        if (starting) {
            beginCapture();
        } else {
            endCapture();
        }
        {
            // The gate is entered through the thread's own copy of the link, not through `this`,
            // and left again before the runtime error is considered.
            CallGateScope call(link->gate);
            if (!call) {
                return;
            }
            if (starting) {
                link->listener->runDidStart();
            } else {
                link->listener->runDidStop();
            }
        }
        if (reportRuntimeError) {
            // Entered anew because the report of the start may have closed the gate.
            // reportRuntimeError is a captured copy, so reading it does not touch the run.
            CallGateScope call(link->gate);
            if (call) {
                link->listener->runDidFail("Simulated runtime error");
            }
        }
    });
}

// Does nothing if capture is already running or a stop was requested. Both are tested under the
// lock that stop() takes, so a late start cannot slip in behind a stop.
void SimulatedCaptureRun::beginCapture()
{
    std::lock_guard lock(m_mutex);
    if (m_link->capturing || m_stopRequested) {
        return;
    }
    // An earlier endCapture leaves this true, and the new loops would then quit at their first
    // waitUntil.
    m_captureEnding = false;
    if (m_videoDevice) {
        m_videoThread = std::thread([this] { videoLoop(); });
    }
    if (m_audioDevice) {
        m_audioThread = std::thread([this] { audioLoop(); });
    }
    m_link->capturing = true;
}

// Sets the flag and wakes both loops, then joins with the lock released, because each loop takes
// m_mutex in waitUntil. A loop in the middle of a delivery finishes it before it sees the flag.
void SimulatedCaptureRun::endCapture()
{
    std::thread video;
    std::thread audio;
    {
        std::lock_guard lock(m_mutex);
        m_captureEnding = true;
        m_wake.notify_all();
        video = std::move(m_videoThread);
        audio = std::move(m_audioThread);
        m_link->capturing = false;
    }
    JoinUnlessSelf(video);
    JoinUnlessSelf(audio);
}

// True means the deadline passed and the loop should produce the next buffer; false means capture
// is ending. A deadline already in the past returns at once, but the flag is still checked.
template <class TimePoint>
bool SimulatedCaptureRun::waitUntil(TimePoint deadline)
{
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_until(lock, deadline, [this] { return m_captureEnding; });
}

// Runs on the video thread.
void SimulatedCaptureRun::videoLoop()
{
    using Clock = std::chrono::steady_clock;
    // Read again for each frame, so a rate changed during capture takes effect without a restart.
    // An invalid or non-positive duration falls back to 1/30 s.
    const auto frameDuration = [this] {
        const CMTime duration = DeviceActiveMinFrameDuration(m_videoDevice.get());
        return CMTIME_IS_VALID(duration) && duration.value > 0 ? duration : CMTimeMake(1, 30);
    };
    const auto periodOf = [](CMTime duration) {
        return std::chrono::nanoseconds(static_cast<std::int64_t>(CMTimeGetSeconds(duration) * 1e9));
    };
    // Like a camera, the first frame comes one frame period after the start, not at once: by then the
    // format a host sets right after startRunning is in effect.
    auto deadline = Clock::now() + periodOf(frameDuration());
    std::uint64_t frameIndex = 0;
    std::optional<TestPattern> pattern;
    NSRef<CVPixelBufferPool> pool;
    while (waitUntil(deadline)) {
        const CMTime duration = frameDuration();
        const auto period = periodOf(duration);
        // Advances from the previous deadline, not from the current time, so small delays do not
        // add up and the average rate holds.
        deadline += period;
        if (deadline < Clock::now() - std::chrono::seconds(1)) {
            deadline = Clock::now() + period; // far behind (a stalled machine): do not burst
        }
        // The loop keeps its pace in manual mode but delivers nothing, so it can resume as soon as
        // the mode is switched off.
        if (m_simulation.isManualMode()) {
            continue;
        }
        AVCaptureDeviceFormat* format = DeviceActiveFormat(m_videoDevice.get(), kCMMediaType_Video);
        const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(format ? format->formatDescription() : nullptr);
        if (size.width <= 0 || size.height <= 0) {
            continue;
        }
        const OSType pixelFormat = m_simulation.hasFault(Fault::NonBGRABuffers) ? kCVPixelFormatType_32ARGB : m_pixelFormat;
        const auto width = static_cast<std::size_t>(size.width);
        const auto height = static_cast<std::size_t>(size.height);
        // The pool is replaced only when the size or pixel format changes, which the host or a
        // fault can cause between two frames. The pattern below follows the same rule.
        if (!pool || pool->width() != width || pool->height() != height || pool->pixelFormatType() != pixelFormat) {
            pool = MakeFramePool(width, height, pixelFormat);
        }
        CVPixelBufferRef pixels = nullptr;
        if (CVPixelBufferPoolCreatePixelBuffer(nullptr, pool.get(), &pixels) != kCVReturnSuccess) {
            continue;
        }
        auto pixelBuffer = NSRef<CVPixelBuffer>::adopt(pixels);
        if (!pattern || !pattern->fits(pixels->width(), pixels->height(), pixelFormat)) {
            pattern.emplace(pixels->width(), pixels->height(), pixelFormat);
        }
        CVPixelBufferLockBaseAddress(pixels, 0);
        // The index advances only for painted frames, so a skipped turn leaves no jump in the
        // pattern.
        pattern->paint(static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddress(pixels)), pixels->bytesPerRow(),
                       frameIndex++);
        CVPixelBufferUnlockBaseAddress(pixels, 0);
        // Set only after painting, because the painting itself has to lock the buffer.
        if (m_simulation.hasFault(Fault::PixelBufferLockFails)) {
            CVPixelBufferSetRefusesLock(pixels, true);
        }
        const CMSampleTimingInfo timing{duration, MonotonicTime(MonotonicNanoseconds()), kCMTimeInvalid};
        CMSampleBufferRef sample = nullptr;
        CMSampleBufferCreateForImageBuffer(nullptr, pixels, true, nullptr, nullptr, nullptr, &timing, &sample);
        auto sampleBuffer = NSRef<opaqueCMSampleBuffer>::adopt(sample);
        const auto counts = m_link->listener->deliver(sample, kCMMediaType_Video,
                                                      m_simulation.hasFault(Fault::DropVideoBuffers), true);
        m_simulation.impl().countDelivery(kCMMediaType_Video, counts);
    }
}

// Runs on the audio thread.
void SimulatedCaptureRun::audioLoop()
{
    using Clock = std::chrono::steady_clock;
    // Unlike video, audio does not wait one period: the first deadline is already reached, so the
    // first buffer comes at once.
    auto deadline = Clock::now();
    std::unique_ptr<ToneGenerator> tone;
    double toneRate = 0;
    std::uint32_t toneChannels = 0;
    std::int64_t startNanoseconds = MonotonicNanoseconds();
    std::int64_t framesSoFar = 0;
    while (waitUntil(deadline)) {
        AVCaptureDeviceFormat* format = DeviceActiveFormat(m_audioDevice.get(), kCMMediaType_Audio);
        CMFormatDescriptionRef description = format ? format->formatDescription() : nullptr;
        const AudioStreamBasicDescription* asbd = CMAudioFormatDescriptionGetStreamBasicDescription(description);
        const double rate = asbd && asbd->mSampleRate > 0 ? asbd->mSampleRate : 48000;
        const std::uint32_t channels = asbd && asbd->mChannelsPerFrame ? asbd->mChannelsPerFrame : 2;
        // A new rate or channel count needs a new generator. The time line restarts with it,
        // because framesSoFar was counted at the old rate and would give wrong timestamps at the
        // new one.
        if (!tone || rate != toneRate || channels != toneChannels) {
            tone = std::make_unique<ToneGenerator>(rate, channels);
            toneRate = rate;
            toneChannels = channels;
            startNanoseconds = MonotonicNanoseconds();
            framesSoFar = 0;
        }
        const double seconds = CMTimeGetSeconds(m_simulation.audioBufferDuration());
        // The deadline advances by the rounded frame count, not by the requested duration. At
        // 44100 Hz, 0.0125 s is 551.25 frames, so 551 are made and the deadline moves by 551/44100
        // s, about 12.494 ms. At least one frame is made, so the loop always moves forward.
        const auto frames = std::max<std::int64_t>(1, std::llround(rate * seconds));
        deadline += std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(frames) / rate * 1e9));
        if (deadline < Clock::now() - std::chrono::seconds(1)) {
            deadline = Clock::now();
        }
        if (m_simulation.isManualMode()) {
            // Moves the start along while nothing is delivered, so the first buffer after manual
            // mode is stamped with about the current time, not with the time the mode began.
            startNanoseconds = MonotonicNanoseconds();
            framesSoFar = 0;
            continue;
        }

        const bool isFloat = asbd && (asbd->mFormatFlags & kAudioFormatFlagIsFloat) && asbd->mBitsPerChannel == 32;
        const std::uint32_t bits = asbd && asbd->mBitsPerChannel ? asbd->mBitsPerChannel : 16;
        std::vector<std::uint8_t> interleaved;
        if (isFloat) {
            interleaved = tone->nextFloat32(static_cast<std::size_t>(frames));
        } else if (bits == 16) {
            interleaved = tone->nextInt16(static_cast<std::size_t>(frames));
        } else {
            // Other sample formats get silence, with the bits rounded up to whole bytes: 20 bits
            // take 3 bytes a sample.
            interleaved.assign(static_cast<std::size_t>(frames) * channels * ((bits + 7) / 8), 0);
        }
        std::vector<std::vector<std::uint8_t>> buffers;
        const bool planar = asbd && (asbd->mFormatFlags & kAudioFormatFlagIsNonInterleaved) && channels > 1;
        if (planar) {
            // Derived from the generated data, so one loop serves each sample width. frames and
            // channels are at least 1 here, so the division is valid.
            const std::size_t sampleSize = interleaved.size() / (static_cast<std::size_t>(frames) * channels);
            buffers.assign(channels, {});
            for (std::size_t i = 0; i < interleaved.size(); i += sampleSize) {
                // Samples go to the planes in turn. With 16-bit stereo, byte 6 starts sample 3,
                // which belongs to channel 1.
                auto& plane = buffers[(i / sampleSize) % channels];
                plane.insert(plane.end(), interleaved.begin() + static_cast<std::ptrdiff_t>(i),
                             interleaved.begin() + static_cast<std::ptrdiff_t>(i + sampleSize));
            }
        } else {
            buffers.push_back(std::move(interleaved));
        }

        // Timestamps come from the number of frames sent, not from the clock, so buffers follow
        // each other without gaps or jitter: at 48000 Hz, 480 frames put the next buffer 10 ms
        // after the start.
        const auto pts = startNanoseconds + static_cast<std::int64_t>(static_cast<double>(framesSoFar) / rate * 1e9);
        framesSoFar += frames;
        // A whole rate serves as the timescale and keeps the duration exact, such as 480/48000.
        // The timescale is a 32-bit integer, so fractional or larger rates are given in
        // nanoseconds.
        const CMTime bufferDuration = rate == std::floor(rate) && rate < 2147483647.0
            ? CMTimeMake(frames, static_cast<std::int32_t>(rate))
            : CMTimeMake(static_cast<std::int64_t>(static_cast<double>(frames) / rate * 1e9), 1000000000);
        CMSampleBufferRef sample = nullptr;
        CMSampleBufferCreateWithAudioBuffers(description, buffers,
                                             CMSampleTimingInfo{bufferDuration, MonotonicTime(pts), kCMTimeInvalid},
                                             frames, &sample);
        auto sampleBuffer = NSRef<opaqueCMSampleBuffer>::adopt(sample);
        const auto counts = m_link->listener->deliver(sample, kCMMediaType_Audio, false, true);
        m_simulation.impl().countDelivery(kCMMediaType_Audio, counts);
    }
}

} // namespace KorosPlatform
