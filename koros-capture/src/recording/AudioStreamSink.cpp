#include "recording/AudioStreamSink.h"

#include <Proc/Timestamp.h>

namespace KorosCapture {

AudioStreamSink::AudioStreamSink(EventLog& events, BoundedQueue<MediaItem>& queue,
                                 const Pellix::Time::IChronometer& clock)
    : m_events(events)
    , m_queue(queue)
    , m_clock(clock)
{
}

std::int64_t AudioStreamSink::DurationUs(const Pellix::Conf::SampleInfo& info, std::uint64_t bytes) noexcept
{
    const std::uint64_t bytesPerSecond = static_cast<std::uint64_t>(info.sampleRate > 0 ? info.sampleRate : 0) *
                                         static_cast<std::uint64_t>(info.channels > 0 ? info.channels : 0) *
                                         static_cast<std::uint64_t>(info.bytesPerSample > 0 ? info.bytesPerSample : 0);
    if (bytesPerSecond == 0) {
        return 0;
    }
    // Whole seconds first so that the product cannot overflow for any realistic buffer.
    const std::uint64_t seconds = bytes / bytesPerSecond;
    const std::uint64_t rest = bytes % bytesPerSecond;
    return static_cast<std::int64_t>(seconds * 1000000 + rest * 1000000 / bytesPerSecond);
}

// Audio capture queue.
void AudioStreamSink::OnFrame(const Pellix::SP<const Pellix::Proc::IDataAudio>& buffer)
{
    if (!buffer) {
        m_events.Append({CaptureEvent::Kind::DecodeError, m_clock.GetTime(), std::nullopt, 0, std::nullopt});
        return;
    }
    const std::int64_t arrival = m_clock.GetTime();
    const std::uint64_t bytes = buffer->GetSize();
    const std::int64_t stamp = buffer->GetTimestamp() == Pellix::Proc::NO_TIMESTAMP ? arrival : buffer->GetTimestamp();
    m_events.Append(
        {CaptureEvent::Kind::Audio, stamp, DurationUs(buffer->GetSampleInfo(), bytes), bytes, arrival});
    if (!m_queue.TryPush(MediaItem{nullptr, buffer}, static_cast<std::size_t>(bytes))) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

// Audio capture queue. The audio output never skips (only video frames can be dropped by the
// platform), and the summary's skipped count is one of video frames, so nothing is noted.
void AudioStreamSink::OnFrameSkipped(const Pellix::SP<const Pellix::Proc::IDataAudio>&) {}

// Audio capture queue.
void AudioStreamSink::OnDecodeError()
{
    m_events.Append({CaptureEvent::Kind::DecodeError, m_clock.GetTime(), std::nullopt, 0, std::nullopt});
}

// Audio capture queue or the session's stop path; the last call of the stream.
void AudioStreamSink::OnTerminate()
{
    m_terminated.store(true, std::memory_order_release);
}

} // namespace KorosCapture
