/*
 * Receives the video stream's callbacks, logs each as an event and offers the frames to the
 * recording queue without waiting. A full queue costs the frame, not the capture thread's time.
 * Once the frame limit is reached, later frames, skips and decode errors are ignored, while the
 * end of the stream is still noted. The counters are atomic because other threads may read them
 * during capture.
 */
#include "recording/VideoStreamSink.h"

#include <Proc/DataVideoFF.h>
#include <Proc/Timestamp.h>

#include <exception>
#include <optional>

namespace KorosCapture {

namespace {

std::uint64_t PayloadBytes(const Pellix::Proc::IDataVideo& frame)
{
    std::uint64_t bytes = 0;
    for (int index = 0; index < frame.GetPlaneCount(); ++index) {
        const Pellix::Proc::Details::PlaneTemplate<true> plane = frame.GetPlane(index);
        // The cast makes the multiplication 64 bits wide. The sum serves both as the logged size
        // and as the frame's cost in the queue.
        bytes += static_cast<std::uint64_t>(plane.width) * plane.height;
    }
    return bytes;
}

std::optional<std::int64_t> KnownDuration(std::int64_t duration)
{
    if (duration == Pellix::Proc::NO_TIMESTAMP) {
        return std::nullopt;
    }
    return duration;
}

} // namespace

VideoStreamSink::VideoStreamSink(EventLog& events, BoundedQueue<MediaItem>& queue,
                                 const Pellix::Time::IChronometer& clock)
    : m_events(events)
    , m_queue(queue)
    , m_clock(clock)
{
}

VideoStreamSink::~VideoStreamSink()
{
    // Nothing is reset unless a frame's shape was accepted earlier.
    if (m_recycledShape) {
        Pellix::Proc::DataVideoFF::KeepRecycledStorageFor(m_recycledShape->format, m_recycledShape->info, 0);
    }
}

// Video capture queue.
void VideoStreamSink::coverQueueWithRecycledStorage(const Pellix::Proc::IDataVideo& frame)
{
    const FrameShape shape{frame.GetPixelFormat(), frame.GetFrameInfo()};
    // This runs for every frame, so an unchanged shape returns before touching the process-wide
    // setting.
    if (m_recycledShape == shape) {
        return;
    }
    try {
        // The shape is remembered only after the call succeeds; if it throws, the next frame tries
        // again.
        Pellix::Proc::DataVideoFF::KeepRecycledStorageFor(shape.format, shape.info, m_queue.MaxCost());
        m_recycledShape = shape;
    } catch (const std::exception&) {
        // Not a frame the recycled storage serves (or no room to track it): recording goes on without.
    }
}

// Video capture queue.
void VideoStreamSink::OnFrame(const Pellix::SP<const Pellix::Proc::IDataVideo>& frame)
{
    if (LimitReached()) {
        return;
    }
    // A null frame is logged as a decode error and does not count towards the limit.
    if (!frame) {
        m_events.Append({CaptureEvent::Kind::DecodeError, m_clock.GetTime(), std::nullopt, 0, std::nullopt});
        return;
    }
    coverQueueWithRecycledStorage(*frame);
    const std::int64_t arrival = m_clock.GetTime();
    const std::uint64_t bytes = PayloadBytes(*frame);
    // A frame without a timestamp takes its arrival time, so its event can still be placed in
    // time.
    const std::int64_t stamp = frame->GetTimestamp() == Pellix::Proc::NO_TIMESTAMP ? arrival : frame->GetTimestamp();
    m_events.Append({CaptureEvent::Kind::Frame, stamp, KnownDuration(frame->GetDuration()), bytes, arrival});
    // The frame is already logged here, so a dropped one has two events with the same stamp:
    // Frame, then Dropped.
    if (!m_queue.TryPush(MediaItem{frame, nullptr}, static_cast<std::size_t>(bytes))) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        m_events.Append({CaptureEvent::Kind::Dropped, stamp, std::nullopt, 0, std::nullopt});
    }
    // Dropped frames count too: with a limit of 3 and one drop, two are queued and the fourth
    // arrival is ignored. Counting last, with release, means a thread that sees the limit reached
    // also sees the last frame's push finished.
    m_taken.fetch_add(1, std::memory_order_release);
}

// Video capture queue.
void VideoStreamSink::OnFrameSkipped(const Pellix::SP<const Pellix::Proc::IDataVideo>& frame)
{
    if (LimitReached()) {
        return;
    }
    // A skipped frame may be null or unstamped; either way the current time stands in. Skips do
    // not count towards the limit.
    std::int64_t stamp = frame ? frame->GetTimestamp() : Pellix::Proc::NO_TIMESTAMP;
    if (stamp == Pellix::Proc::NO_TIMESTAMP) {
        stamp = m_clock.GetTime();
    }
    m_events.Append({CaptureEvent::Kind::Skipped, stamp,
                     frame ? KnownDuration(frame->GetDuration()) : std::nullopt, 0, std::nullopt});
}

// Video capture queue.
void VideoStreamSink::OnDecodeError()
{
    if (LimitReached()) {
        return;
    }
    m_events.Append({CaptureEvent::Kind::DecodeError, m_clock.GetTime(), std::nullopt, 0, std::nullopt});
}

// Video capture queue or the session's stop path; the last call of the stream.
void VideoStreamSink::OnTerminate()
{
    m_terminated.store(true, std::memory_order_release);
}

} // namespace KorosCapture
