#pragma once

#include "recording/BoundedQueue.h"
#include "recording/EventLog.h"
#include "recording/MediaItem.h"

#include <Interfaces/ICaptureStreamObserver.h>
#include <Proc/IDataVideo.h>
#include <Time/IChronometer.h>

#include <atomic>
#include <cstdint>
#include <optional>

namespace KorosCapture {

// The recording's consumer of the video stream. Every callback runs on the platform's video capture
// queue and only notes the event and hands the frame's handle to the queue: it never waits for encoding.
//
// While it lives, the process's recycled frame storage covers the queue's budget for frames of the size
// it last saw (set on the first frame and when the size changes; the defaults come back when it dies),
// so frames the encoder hands back after lagging are reused, not freed and faulted in again.
class VideoStreamSink final : public Koros::ICaptureStreamObserver<Pellix::Proc::IDataVideo> {
public:
    VideoStreamSink(EventLog& events, BoundedQueue<MediaItem>& queue, const Pellix::Time::IChronometer& clock);
    ~VideoStreamSink() override;

    VideoStreamSink(const VideoStreamSink&) = delete;
    VideoStreamSink& operator=(const VideoStreamSink&) = delete;

    void OnFrame(const Pellix::SP<const Pellix::Proc::IDataVideo>& frame) override;
    void OnFrameSkipped(const Pellix::SP<const Pellix::Proc::IDataVideo>& frame) override;
    void OnDecodeError() override;
    void OnTerminate() override;

    // Frames that arrived while the queue was full.
    std::int64_t Dropped() const noexcept { return m_dropped.load(std::memory_order_relaxed); }
    bool Terminated() const noexcept { return m_terminated.load(std::memory_order_acquire); }
    // Frames past `count` (and what the stream says after them) are left out as if never delivered.
    // Set before the session runs.
    void LimitFrames(std::int64_t count) noexcept { m_limit = count; }
    bool LimitReached() const noexcept { return m_limit > 0 && m_taken.load(std::memory_order_acquire) >= m_limit; }

private:
    struct FrameShape {
        Pellix::PixFmt format;
        Pellix::Conf::FrameInfo info;

        bool operator==(const FrameShape&) const = default;
    };

    void coverQueueWithRecycledStorage(const Pellix::Proc::IDataVideo& frame);

    EventLog& m_events;
    BoundedQueue<MediaItem>& m_queue;
    const Pellix::Time::IChronometer& m_clock;
    std::atomic<std::int64_t> m_dropped{0};
    std::atomic<bool> m_terminated{false};
    std::int64_t m_limit = 0;
    std::atomic<std::int64_t> m_taken{0};
    // Video capture queue only (and the destructor, once the stream has ended).
    std::optional<FrameShape> m_recycledShape;
};

} // namespace KorosCapture
