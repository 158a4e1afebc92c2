#pragma once

#include "recording/BoundedQueue.h"
#include "recording/EventLog.h"
#include "recording/MediaItem.h"

#include <Interfaces/ICaptureStreamObserver.h>
#include <Proc/IDataAudio.h>
#include <Time/IChronometer.h>

#include <atomic>
#include <cstdint>

namespace KorosCapture {

// The recording's consumer of the audio stream. Every callback runs on the platform's audio capture
// queue and only notes the event and hands the buffer's handle to the queue.
class AudioStreamSink final : public Koros::ICaptureStreamObserver<Pellix::Proc::IDataAudio> {
public:
    AudioStreamSink(EventLog& events, BoundedQueue<MediaItem>& queue, const Pellix::Time::IChronometer& clock);

    void OnFrame(const Pellix::SP<const Pellix::Proc::IDataAudio>& buffer) override;
    void OnFrameSkipped(const Pellix::SP<const Pellix::Proc::IDataAudio>& buffer) override;
    void OnDecodeError() override;
    void OnTerminate() override;

    // Buffers that arrived while the queue was full.
    std::int64_t Dropped() const noexcept { return m_dropped.load(std::memory_order_relaxed); }
    bool Terminated() const noexcept { return m_terminated.load(std::memory_order_acquire); }

    // Microseconds of sound in `bytes` of interleaved audio described by `info`; 0 when not described.
    static std::int64_t DurationUs(const Pellix::Conf::SampleInfo& info, std::uint64_t bytes) noexcept;

private:
    EventLog& m_events;
    BoundedQueue<MediaItem>& m_queue;
    const Pellix::Time::IChronometer& m_clock;
    std::atomic<std::int64_t> m_dropped{0};
    std::atomic<bool> m_terminated{false};
};

} // namespace KorosCapture
