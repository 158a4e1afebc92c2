#include "ReplayCaptureRun.h"

#include "RecordedMedia.h"
#include "sources/CaptureThreads.h"
#include "sources/FramePool.h"

#include "Platform/CoreMedia/CMSampleBuffer.h"
#include "Platform/CoreVideo/CVPixelBuffer.h"
#include "Platform/Sources/SourceDevices.h"

#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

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

// The size frames are delivered at: the device's active video format's, else the recorded one.
std::pair<int, int> DeliveredSize(AVCaptureDevice* device, const RecordedFormat& recorded)
{
    AVCaptureDeviceFormat* const format = device ? DeviceActiveFormat(device, kCMMediaType_Video) : nullptr;
    const CMVideoDimensions size =
        CMVideoFormatDescriptionGetDimensions(format ? format->formatDescription() : nullptr);
    if (size.width <= 0 || size.height <= 0) {
        return {recorded.width, recorded.height};
    }
    return {size.width, size.height};
}

std::string SizeText(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// Where a pass over the video starts: its first event at or after the start offset.
struct VideoCue {
    std::size_t firstEvent = 0;
    // The reader holds the file's last frame before that event, which the event shows when it is not a
    // frame of the file itself.
    bool holdsFrame = false;
};

// Readies `reader` for the pass from `startUs` on: the frames before it are decoded, without converting
// them, from the key frame at or before the last of them, so that a start offset costs at most one key
// frame interval of decoding. The file's frames are matched to the events by time, the file's first frame
// being the first frame event in the file. Where the file cannot seek, or the frame found is not one
// before the start, the reader decodes from the beginning instead. Null when the file ends before the
// start (the reader logs why) or cannot be opened again.
std::optional<VideoCue> CueVideo(std::unique_ptr<RecordedMediaReader>& reader, const ReplayRecording& recording,
                                 std::int64_t startUs)
{
    const std::vector<RecordedEvent>& events = recording.videoEvents;
    VideoCue cue;
    while (cue.firstEvent < events.size() && events[cue.firstEvent].timestampUs < startUs) {
        ++cue.firstEvent;
    }
    // The recorded times of the file's frames, and how many of them come before the first event.
    std::vector<std::int64_t> fileFrames;
    std::size_t before = 0;
    for (std::size_t index = 0; index < events.size(); ++index) {
        if (events[index].kind == RecordedEvent::Kind::Frame && events[index].inFile) {
            fileFrames.push_back(events[index].timestampUs);
            before += index < cue.firstEvent ? 1 : 0;
        }
    }
    if (before == 0) {
        return cue;
    }
    const std::size_t last = before - 1;
    std::size_t decoded = 0;
    const std::optional<std::int64_t> firstUs = reader->firstFrameTimeUs();
    if (last > 0 && firstUs) {
        // In double: the times come from the recording's files and may be anything.
        const auto fileTimeOf = [&](std::size_t frame) {
            return static_cast<double>(*firstUs) +
                   (static_cast<double>(fileFrames[frame]) - static_cast<double>(fileFrames[0]));
        };
        // Halfway to the next frame: a key frame found at or before it is the last frame or one before it,
        // whichever way the file's times were rounded.
        const double gap = last + 1 < fileFrames.size()
                               ? static_cast<double>(fileFrames[last + 1]) - static_cast<double>(fileFrames[last])
                               : 0;
        constexpr double LARGEST = 9e18;
        const auto target = static_cast<std::int64_t>(std::clamp(fileTimeOf(last) + std::max(0.0, gap) / 2,
                                                                 -LARGEST, LARGEST));
        std::optional<std::int64_t> foundUs;
        if (reader->seekToKeyFrame(target) && reader->decodeFrame()) {
            foundUs = reader->frameTimeUs();
        }
        std::size_t found = fileFrames.size();
        if (foundUs) {
            double nearest = std::numeric_limits<double>::infinity();
            for (std::size_t frame = 0; frame < fileFrames.size(); ++frame) {
                const double distance = std::abs(fileTimeOf(frame) - static_cast<double>(*foundUs));
                if (distance < nearest) {
                    nearest = distance;
                    found = frame;
                }
            }
        }
        if (found <= last) {
            decoded = found + 1;
        } else {
            reader = OpenMedia(recording, RecordedMediaReader::Media::Video);
            if (!reader) {
                return std::nullopt;
            }
        }
    }
    for (; decoded < before; ++decoded) {
        if (!reader->decodeFrame()) {
            return std::nullopt;
        }
    }
    cue.holdsFrame = true;
    return cue;
}

// The video thread's frames that did not reach the session: the first for each reason is logged with it,
// the count when the thread ends.
class UndeliveredFrames {
public:
    explicit UndeliveredFrames(const std::string& folder)
        : m_folder(folder)
    {
    }
    ~UndeliveredFrames()
    {
        if (m_count > 1) {
            LOG(WARNING) << "Replay of " << m_folder << ": " << m_count << " frames were not delivered";
        }
    }
    UndeliveredFrames(const UndeliveredFrames&) = delete;
    UndeliveredFrames& operator=(const UndeliveredFrames&) = delete;

    void add(const std::string& why)
    {
        ++m_count;
        if (why != m_lastReason) {
            LOG(WARNING) << "Replay of " << m_folder << ": a frame is not delivered: " << why;
            m_lastReason = why;
        }
    }

private:
    const std::string& m_folder;
    std::size_t m_count = 0;
    std::string m_lastReason;
};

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
    if (m_plan.video) {
        m_videoThread = std::thread([this] { videoLoop(); });
    } else {
        m_timelineStart = Clock::now();
    }
    if (m_plan.audio && m_plan.audioFormat) {
        m_audioThread = std::thread([this] { audioLoop(); });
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

ReplayCaptureRun::Clock::time_point ReplayCaptureRun::beginTimeline()
{
    std::lock_guard lock(m_mutex);
    if (!m_timelineStart) {
        m_timelineStart = Clock::now();
        m_wake.notify_all();
    }
    return *m_timelineStart;
}

std::optional<ReplayCaptureRun::Clock::time_point> ReplayCaptureRun::waitForTimeline()
{
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_ending || m_timelineStart.has_value(); });
    return m_ending ? std::nullopt : m_timelineStart;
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
void ReplayCaptureRun::videoLoop()
{
    // Also when the video ends before its first frame: the audio plays from then on.
    struct TimelineGuard {
        ReplayCaptureRun& run;
        ~TimelineGuard() { run.beginTimeline(); }
    } const timeline{*this};
    const ReplayRecording& recording = *m_plan.video;
    // The source plans video only from a recording that has it.
    const RecordedDevice* device = RecordingDevice(recording.description, RecordedFormat::Kind::Video);
    const RecordedFormat& recorded = device->formats[*device->recordedVideo];
    const std::int64_t startUs = recording.originUs + std::llround(m_options.startSeconds * 1e6);
    const bool live = m_options.speed > 0;
    std::optional<Clock::time_point> start;
    NSRef<CVPixelBufferPool> pool;
    // What skipped frames and frames missing from the file show: the last frame decoded, at the pool's size.
    std::vector<std::uint8_t> pixels;
    bool pixelsCurrent = false;
    std::pair<std::string, std::string> scalingLogged;
    UndeliveredFrames undelivered(recording.folder);
    std::unique_ptr<RecordedMediaReader> reader;
    bool holdsFrame = false;
    // The pixels and a pool for frames of `size`; the reason when there are none.
    const auto prepare = [&](std::pair<int, int> size) -> std::string {
        const auto [width, height] = size;
        if (!pool || pool->width() != static_cast<std::size_t>(width) ||
            pool->height() != static_cast<std::size_t>(height)) {
            pool = MakeFramePool(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                 kCVPixelFormatType_32BGRA);
            pixelsCurrent = false;
        }
        if (!pool) {
            return "no pixel buffers of " + SizeText(width, height);
        }
        if (pixelsCurrent) {
            return "";
        }
        std::string why;
        if (!holdsFrame) {
            pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
        } else if (!reader->picture(pixels, width, height, why)) {
            return why;
        } else {
            std::pair<std::string, std::string> scaling{SizeText(reader->frameWidth(), reader->frameHeight()),
                                                        SizeText(width, height)};
            if (scaling.first != scaling.second && scaling != scalingLogged) {
                LOG(INFO) << "Replay of " << recording.folder << ": frames are scaled from " << scaling.first
                          << " to " << scaling.second << ", the size of the setting chosen";
                scalingLogged = std::move(scaling);
            }
        }
        pixelsCurrent = true;
        return "";
    };
    for (std::int64_t cycle = 0;; ++cycle) {
        reader = OpenMedia(recording, RecordedMediaReader::Media::Video);
        if (!reader) {
            return;
        }
        const std::optional<VideoCue> cue = CueVideo(reader, recording, startUs);
        if (!cue) {
            LOG(WARNING) << "Replay of " << recording.folder
                         << ": the video ends before the start offset, where its file ends";
            return;
        }
        // Without a frame before its first event, a pass shows what the one before ended with.
        holdsFrame = cue->holdsFrame;
        pixelsCurrent = pixelsCurrent && !holdsFrame;
        std::size_t delivered = 0;
        for (std::size_t index = cue->firstEvent; index < recording.videoEvents.size(); ++index) {
            const RecordedEvent& event = recording.videoEvents[index];
            if (event.kind == RecordedEvent::Kind::Frame && event.inFile) {
                if (!reader->decodeFrame()) {
                    LOG(WARNING) << "Replay of " << recording.folder << ": the video ends after " << delivered << " of "
                                 << recording.videoEvents.size() << " events, where its file ends";
                    return;
                }
                holdsFrame = true;
                pixelsCurrent = false;
            }
            const std::optional<std::int64_t> offset = offsetOf(recording, event, cycle);
            if (!offset) {
                continue;
            }
            std::pair<int, int> size = DeliveredSize(m_plan.videoDevice.get(), recorded);
            std::string why = prepare(size);
            if (!start) {
                start = beginTimeline();
            }
            if (!waitForTurn(*start, *offset)) {
                return;
            }
            // The host may have chosen its setting meanwhile: it sets the format once the session runs.
            if (const std::pair<int, int> now = DeliveredSize(m_plan.videoDevice.get(), recorded); now != size) {
                size = now;
                why = prepare(size);
            }
            const bool decodeError = event.kind == RecordedEvent::Kind::DecodeError;
            const auto sample = why.empty() ? MakeVideoSample(pool.get(), pixels, size.first, size.second,
                                                              decodeError, MicrosecondsTime(event.durationUs))
                                            : nullptr;
            if (!sample) {
                undelivered.add(why.empty() ? "no pixel buffer or sample buffer for it" : why);
                continue;
            }
            const auto counts =
                m_listener->deliver(sample.get(), kCMMediaType_Video, event.kind == RecordedEvent::Kind::Skipped, live);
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

// Runs on the audio thread.
void ReplayCaptureRun::audioLoop()
{
    const ReplayRecording& recording = *m_plan.audio;
    const AudioStreamBasicDescription* asbd =
        CMAudioFormatDescriptionGetStreamBasicDescription(m_plan.audioFormat->formatDescription());
    const std::size_t frameBytes = asbd && asbd->mBytesPerFrame ? asbd->mBytesPerFrame : 2;
    const double rate = asbd ? asbd->mSampleRate : 0;
    // From the video thread's start; the audio before the start offset is read meanwhile.
    std::optional<Clock::time_point> start;
    std::int64_t startNanoseconds = 0;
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
            if (taken > (1u << 20)) {
                decoded.erase(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(taken));
                taken = 0;
            }
            const std::optional<std::int64_t> offset = offsetOf(recording, event, cycle);
            if (!offset) {
                continue;
            }
            if (!start) {
                start = waitForTimeline();
                if (!start) {
                    return;
                }
                startNanoseconds = MonotonicNanoseconds(*start);
            }
            if (!waitForTurn(*start, *offset)) {
                return;
            }
            const auto frames = static_cast<std::int64_t>(need / frameBytes);
            const CMTime duration = rate > 0 && rate == std::floor(rate)
                                        ? CMTimeMake(frames, static_cast<std::int32_t>(rate))
                                        : MicrosecondsTime(event.durationUs);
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
