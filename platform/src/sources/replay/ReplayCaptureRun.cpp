/*
 * Plays recorded video and audio events back to a listener on two threads that share one start
 * time. Each loop walks its event list, takes the matching data from the media file, turns the
 * event's recorded time into an offset, sleeps until that offset is due and delivers a sample
 * buffer. stop sets m_ending under m_mutex and wakes the sleepers; the wait methods then return
 * false, which ends the loops. A run plays once: after stop, start launches nothing.
 */
#include "ReplayCaptureRun.h"

#include "RecordedMedia.h"
#include "sources/CaptureThreads.h"
#include "sources/FramePool.h"

#include "Platform/CoreMedia/CMSampleBuffer.h"
#include "Platform/CoreVideo/CVPixelBuffer.h"

#include <glog/logging.h>

#include <cmath>
#include <cstring>

namespace KorosPlatform::Replay {

namespace {

// steady_clock is CLOCK_MONOTONIC here, the clock of every presentation time the platform hands out.
std::int64_t MonotonicNanoseconds(std::chrono::steady_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// A missing duration becomes the invalid time, not zero; 33367 becomes 33367/1000000 s.
CMTime MicrosecondsTime(std::optional<std::int64_t> microseconds)
{
    return microseconds ? CMTimeMake(*microseconds, 1000000) : kCMTimeInvalid;
}

// Stamps the sample with the clock at the moment of the call, so the caller has to wait for the
// event's turn first. `bgra` must hold width * height * 4 bytes, which videoLoop checks after each
// decoded frame. Returns null when the pool yields no buffer.
NSRef<opaqueCMSampleBuffer> MakeVideoSample(CVPixelBufferPool* pool, const std::vector<std::uint8_t>& bgra, int width,
                                            int height, bool refusesLock, CMTime duration)
{
    CVPixelBufferRef created = nullptr;
    if (CVPixelBufferPoolCreatePixelBuffer(nullptr, pool, &created) != kCVReturnSuccess) {
        return nullptr;
    }
    auto pixels = NSRef<CVPixelBuffer>::adopt(created);
    CVPixelBufferLockBaseAddress(created, 0);
    auto* base = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddress(created));
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (int row = 0; row < height; ++row) {
        // The pixel buffer may pad its rows while the decoded frame is packed, so each side
        // advances by its own stride. At width 638 a source row takes 2552 bytes; with a buffer
        // stride of 2560, row 2 is copied from byte 5104 to byte 5120.
        std::memcpy(base + static_cast<std::size_t>(row) * CVPixelBufferGetBytesPerRow(created),
                    bgra.data() + static_cast<std::size_t>(row) * rowBytes, rowBytes);
    }
    CVPixelBufferUnlockBaseAddress(created, 0);
    // How a frame the device could not decode reaches the consumer: pixels it cannot read.
    CVPixelBufferSetRefusesLock(created, refusesLock);
    const CMSampleTimingInfo timing{
        duration, CMTimeMake(MonotonicNanoseconds(std::chrono::steady_clock::now()), 1000000000), kCMTimeInvalid};
    CMSampleBufferRef sample = nullptr;
    CMSampleBufferCreateForImageBuffer(nullptr, created, true, nullptr, nullptr, nullptr, &timing, &sample);
    return NSRef<opaqueCMSampleBuffer>::adopt(sample);
}

// Null, with the reason in the log, when the file cannot be opened again.
std::unique_ptr<RecordedMediaReader> OpenMedia(const ReplayRecording& recording, RecordedMediaReader::Media media)
{
    try {
        return std::make_unique<RecordedMediaReader>(recording.recordingPath, media);
    } catch (const ReplayError& error) {
        LOG(ERROR) << "Replay: " << error.what();
        return nullptr;
    }
}

} // namespace

ReplayCaptureRun::ReplayCaptureRun(CaptureRunListener* listener, Plan plan, ReplayOptions options)
    : m_listener(listener)
    , m_plan(std::move(plan))
    , m_options(options)
{
}

// Destroying a joinable std::thread terminates the process, and both loops use the members, so the
// threads are ended before any member goes.
ReplayCaptureRun::~ReplayCaptureRun()
{
    stop(false);
}

CaptureRun::Transition ReplayCaptureRun::start()
{
    std::lock_guard lock(m_mutex);
    if (m_running || m_ending) {
        return Transition::Done;
    }
    m_running = true;
    // Taken once for both threads, so equal offsets in video and audio fall due at the same
    // moment.
    const Clock::time_point start = Clock::now();
    if (m_plan.video) {
        m_videoThread = std::thread([this, start] { videoLoop(start); });
    }
    // audioLoop dereferences the format without a test, so audio without one gets no thread.
    if (m_plan.audio && m_plan.audioFormat) {
        m_audioThread = std::thread([this, start] { audioLoop(start); });
    }
    return Transition::Done;
}

CaptureRun::Transition ReplayCaptureRun::stop(bool /*mayDefer*/)
{
    std::thread video;
    std::thread audio;
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
        m_wake.notify_all();
        // Moved out under the lock, so that two calls of stop cannot join the same thread; the
        // later one finds empty thread objects.
        video = std::move(m_videoThread);
        audio = std::move(m_audioThread);
    }
    // Joined with the mutex released: the loops take it in waitForTurn and ending, and would never
    // finish if it were held here.
    JoinUnlessSelf(video);
    JoinUnlessSelf(audio);
    return Transition::Done;
}

bool ReplayCaptureRun::ending()
{
    std::lock_guard lock(m_mutex);
    return m_ending;
}

std::optional<std::int64_t> ReplayCaptureRun::offsetOf(const ReplayRecording& recording, const RecordedEvent& event,
                                                       std::int64_t cycle) const
{
    // With originUs 1000000, start=2 and endUs 11000000, startUs is 3000000 and a cycle lasts
    // 8000000. An event at 3500000 then lies at 500000 in cycle 0 and at 8500000 in cycle 1. The
    // minimum of 1 keeps the cycle length positive when the start offset reaches or passes the
    // recording's end.
    const std::int64_t startUs = recording.originUs + std::llround(m_options.startSeconds * 1e6);
    if (event.timestampUs < startUs) {
        return std::nullopt;
    }
    return cycle * std::max<std::int64_t>(1, recording.endUs - startUs) + (event.timestampUs - startUs);
}

bool ReplayCaptureRun::waitForTurn(Clock::time_point start, std::int64_t offsetUs)
{
    std::unique_lock lock(m_mutex);
    if (m_options.speed <= 0) {
        return !m_ending;
    }
    // Measured from the common start and not from the previous event, so delays do not add up. At
    // speed 2 an offset of 500000 us is due 250 ms after the start. A deadline already past
    // returns at once, and late events follow each other without a pause until the timeline is
    // caught up.
    const auto deadline =
        start + std::chrono::nanoseconds(std::llround(static_cast<double>(offsetUs) * 1000.0 / m_options.speed));
    return !m_wake.wait_until(lock, deadline, [this] { return m_ending; });
}

bool ReplayCaptureRun::waitForDelivery(const CaptureRunListener::DeliveryCounts& counts)
{
    if (m_options.speed > 0) {
        return !ending();
    }
    // Polled: the delegate may stop the session from inside the call waited for, and the stop waits for
    // this thread.
    for (const auto& call : counts.calls) {
        // The short timeout bounds how long a stop goes unnoticed while the delegate call is still
        // running.
        while (call.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            if (ending()) {
                return false;
            }
        }
    }
    return !ending();
}

// Runs on the video thread.
void ReplayCaptureRun::videoLoop(Clock::time_point start)
{
    const ReplayRecording& recording = *m_plan.video;
    // The source plans video only from a recording that has it.
    const RecordedDevice* device = RecordingDevice(recording.description, RecordedFormat::Kind::Video);
    const RecordedFormat& format = device->formats[*device->recordedVideo];
    const std::size_t frameBytes = static_cast<std::size_t>(format.width) * static_cast<std::size_t>(format.height) * 4;
    // What skipped frames and frames missing from the file show: the last frame decoded.
    std::vector<std::uint8_t> pixels(frameBytes, 0);
    const NSRef<CVPixelBufferPool> pool = MakeFramePool(static_cast<std::size_t>(format.width),
                                                        static_cast<std::size_t>(format.height), kCVPixelFormatType_32BGRA);
    if (!pool) {
        LOG(ERROR) << "Replay of " << recording.folder << ": no pixel buffers of " << format.width << "x" << format.height;
        return;
    }
    const bool live = m_options.speed > 0;
    for (std::int64_t cycle = 0;; ++cycle) {
        // Opened anew for each cycle, so that the first event of a repeat meets the first frame of
        // the file again.
        const std::unique_ptr<RecordedMediaReader> reader = OpenMedia(recording, RecordedMediaReader::Media::Video);
        if (!reader) {
            return;
        }
        std::size_t delivered = 0;
        for (const RecordedEvent& event : recording.videoEvents) {
            // Only these events have a frame in the file. It is read even when the event lies
            // before the start offset and is dropped below, because otherwise later events would
            // show earlier frames. A frame of another size ends the stream too, since
            // MakeVideoSample copies exactly width * height * 4 bytes.
            if (event.kind == RecordedEvent::Kind::Frame && event.inFile) {
                if (!reader->nextFrame(pixels) || pixels.size() != frameBytes) {
                    LOG(WARNING) << "Replay of " << recording.folder << ": the video ends after " << delivered << " of "
                                 << recording.videoEvents.size() << " events, where its file ends";
                    return;
                }
            }
            const std::optional<std::int64_t> offset = offsetOf(recording, event, cycle);
            if (!offset) {
                continue;
            }
            if (!waitForTurn(start, *offset)) {
                return;
            }
            const bool decodeError = event.kind == RecordedEvent::Kind::DecodeError;
            const auto sample = MakeVideoSample(pool.get(), pixels, format.width, format.height, decodeError,
                                                MicrosecondsTime(event.durationUs));
            if (!sample) {
                continue;
            }
            // Only a skipped frame sets the third argument; a decode error is delivered like an
            // ordinary frame whose pixels refuse the lock.
            const auto counts =
                m_listener->deliver(sample.get(), kCMMediaType_Video, event.kind == RecordedEvent::Kind::Skipped, live);
            ++delivered;
            if (!waitForDelivery(counts)) {
                return;
            }
        }
        // A cycle that delivered nothing would repeat without ever waiting, reopening the file in
        // a tight loop, so it ends the stream even with loop set.
        if (!m_options.loop || delivered == 0) {
            return;
        }
    }
}

// Runs on the audio thread.
void ReplayCaptureRun::audioLoop(Clock::time_point start)
{
    const ReplayRecording& recording = *m_plan.audio;
    const AudioStreamBasicDescription* asbd =
        CMAudioFormatDescriptionGetStreamBasicDescription(m_plan.audioFormat->formatDescription());
    // Falls back to one 16-bit mono frame, which also keeps the division below from dividing by
    // zero.
    const std::size_t frameBytes = asbd && asbd->mBytesPerFrame ? asbd->mBytesPerFrame : 2;
    const double rate = asbd ? asbd->mSampleRate : 0;
    const std::int64_t startNanoseconds = MonotonicNanoseconds(start);
    // Nanoseconds of playback per recorded microsecond: 500 at speed 2, so an event at 1000000 us
    // is stamped 0.5 s after the start. With speed=max the stamps keep the recorded pace, 1000,
    // although the buffers arrive faster.
    const double nanosecondsPerRecorded = 1000.0 / (m_options.speed > 0 ? m_options.speed : 1.0);
    const bool live = m_options.speed > 0;
    for (std::int64_t cycle = 0;; ++cycle) {
        const std::unique_ptr<RecordedMediaReader> reader = OpenMedia(recording, RecordedMediaReader::Media::Audio);
        if (!reader) {
            return;
        }
        std::vector<std::uint8_t> decoded;
        std::size_t taken = 0;
        std::size_t delivered = 0;
        for (const RecordedEvent& event : recording.audioEvents) {
            const auto need = static_cast<std::size_t>(event.bytes);
            // Decoded blocks need not match the recorded buffer sizes, so nextSamples adds to
            // `decoded` until enough unread bytes follow `taken`. `taken` never exceeds the size,
            // so the unsigned subtraction cannot wrap.
            while (decoded.size() - taken < need) {
                if (!reader->nextSamples(decoded)) {
                    LOG(WARNING) << "Replay of " << recording.folder << ": the audio ends after " << delivered << " of "
                                 << recording.audioEvents.size() << " buffers, where its file ends";
                    return;
                }
            }
            std::vector<std::vector<std::uint8_t>> buffers(1);
            buffers[0].assign(decoded.begin() + static_cast<std::ptrdiff_t>(taken),
                              decoded.begin() + static_cast<std::ptrdiff_t>(taken + need));
            taken += need;
            // The consumed front is cut off only after more than 1 MiB, which bounds the memory
            // without moving the remaining bytes for every buffer.
            if (taken > (1u << 20)) {
                decoded.erase(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(taken));
                taken = 0;
            }
            // Tested after the bytes are taken: buffers before the start offset must still use up
            // their share of the file.
            const std::optional<std::int64_t> offset = offsetOf(recording, event, cycle);
            if (!offset) {
                continue;
            }
            if (!waitForTurn(start, *offset)) {
                return;
            }
            const auto frames = static_cast<std::int64_t>(need / frameBytes);
            // A whole sample rate gives an exact duration: 1920 bytes at 4 bytes a frame are 480
            // frames, 480/48000 s at 48 kHz. A fractional rate does not fit the integer timescale,
            // so the recorded duration serves instead.
            const CMTime duration = rate > 0 && rate == std::floor(rate)
                                        ? CMTimeMake(frames, static_cast<std::int32_t>(rate))
                                        : MicrosecondsTime(event.durationUs);
            // Computed from the timeline, unlike the video stamp, so a late wake-up of this thread
            // does not show in the audio times.
            const CMTime presentation = CMTimeMake(
                startNanoseconds + std::llround(static_cast<double>(*offset) * nanosecondsPerRecorded), 1000000000);
            CMSampleBufferRef created = nullptr;
            CMSampleBufferCreateWithAudioBuffers(m_plan.audioFormat->formatDescription(), buffers,
                                                 CMSampleTimingInfo{duration, presentation, kCMTimeInvalid}, frames,
                                                 &created);
            const auto sample = NSRef<opaqueCMSampleBuffer>::adopt(created);
            if (!sample) {
                continue;
            }
            const auto counts = m_listener->deliver(sample.get(), kCMMediaType_Audio, false, live);
            ++delivered;
            if (!waitForDelivery(counts)) {
                return;
            }
        }
        if (!m_options.loop || delivered == 0) {
            return;
        }
    }
}

} // namespace KorosPlatform::Replay
