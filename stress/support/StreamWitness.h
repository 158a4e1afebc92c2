#pragma once

#include <Interfaces/ICaptureStreamObserver.h>
#include <Interfaces/StreamTraits.h>
#include <Proc/Timestamp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace KorosStress {

// One consumer's record of one stream (T: Proc::IStreamAudio or Proc::IStreamVideo) and what it saw
// that breaks the stream's promises: a callback after the consumer's release returned, anything after
// the termination, a second termination, frames out of order. Frames may carry a sequence tag that the
// test wrote into their bytes; then consecutive frames must carry consecutive tags. Not owned by the
// stream: the test deletes it once the stream's release has returned.
template<class T>
class StreamWitness : public Koros::ICaptureStreamObserver<Koros::StreamData<T>> {
public:
    using Data = Koros::StreamData<T>;
    using TagReader = std::function<std::optional<std::uint64_t>(const Data&)>;

    explicit StreamWitness(TagReader tag = TagReader())
        : m_tag(std::move(tag))
    {
    }

    // The stream's callbacks: one at a time, on the capture queue of the medium (OnTerminate on the
    // session's stop path).
    void OnFrame(const Pellix::SP<const Data>& frame) override
    {
        Pellix::SP<T> releaseNow;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            noteCallback();
            ++m_frames;
            const std::int64_t stamp = frame->GetTimestamp();
            if (m_frames > 1) {
                if (stamp < m_lastStamp) {
                    ++m_disorders;
                }
                m_largestStep = std::max(m_largestStep, stamp - m_lastStamp);
            }
            m_lastStamp = stamp;
            if (m_tag) {
                const std::optional<std::uint64_t> tag = m_tag(*frame);
                if (!tag || (m_lastTag && *tag != *m_lastTag + 1)) {
                    ++m_disorders;
                }
                m_lastTag = tag;
            }
            if (m_selfRelease && m_frames >= m_selfReleaseAfter) {
                releaseNow.swap(m_selfRelease);
            }
        }
        if (!releaseNow) {
            return;
        }
        // The stream dies once this callback returns; nothing of the stream may call back after this.
        releaseNow.reset();
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        // Last touch of this object: the test may delete it as soon as it sees the flag.
        m_selfReleased.store(true, std::memory_order_release);
    }

    void OnFrameSkipped(const Pellix::SP<const Data>& /*frame*/) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        noteCallback();
        ++m_skipped;
    }

    void OnDecodeError() override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        noteCallback();
        ++m_decodeErrors;
    }

    void OnTerminate() override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        noteCallback();
        ++m_terminations;
    }

    // Hands the only handle of the stream to the witness, which releases it from inside the callback
    // of frame number `frames`.
    void releaseInsideCallbackAfter(Pellix::SP<T> stream, std::int64_t frames)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_selfRelease = std::move(stream);
        m_selfReleaseAfter = frames;
    }

    // The handle handed over by releaseInsideCallbackAfter when the stream has not released itself yet;
    // for a test that knows no callback can come any more.
    Pellix::SP<T> takeBackSelfRelease()
    {
        Pellix::SP<T> stream;
        const std::lock_guard<std::mutex> lock(m_mutex);
        stream.swap(m_selfRelease);
        return stream;
    }

    // The test says so once its release of the stream's last handle has returned.
    void released()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
    }

    bool selfReleased() const { return m_selfReleased.load(std::memory_order_acquire); }

    std::int64_t frames() const { return read(m_frames); }
    std::int64_t skipped() const { return read(m_skipped); }
    std::int64_t decodeErrors() const { return read(m_decodeErrors); }
    std::int64_t terminations() const { return read(m_terminations); }
    std::int64_t lateCallbacks() const { return read(m_late); }
    std::int64_t callbacksAfterTermination() const { return read(m_afterTermination); }
    std::int64_t disorders() const { return read(m_disorders); }
    std::int64_t lastStamp() const { return read(m_lastStamp); }
    // The largest step between the stamps of two consecutive frames.
    std::int64_t largestStep() const { return read(m_largestStep); }

    // Everything that breaks a promise, summed (a second termination counts as a callback after the first).
    std::int64_t violations() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_late + m_afterTermination + m_disorders;
    }

private:
    // Called with m_mutex held, before the callback is counted.
    void noteCallback()
    {
        if (m_released) {
            ++m_late;
        }
        if (m_terminations > 0) {
            ++m_afterTermination;
        }
    }

    std::int64_t read(const std::int64_t& value) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return value;
    }

    const TagReader m_tag;
    mutable std::mutex m_mutex;
    std::int64_t m_frames = 0;
    std::int64_t m_skipped = 0;
    std::int64_t m_decodeErrors = 0;
    std::int64_t m_terminations = 0;
    std::int64_t m_late = 0;
    std::int64_t m_afterTermination = 0;
    std::int64_t m_disorders = 0;
    std::int64_t m_lastStamp = Pellix::Proc::NO_TIMESTAMP;
    std::int64_t m_largestStep = 0;
    std::optional<std::uint64_t> m_lastTag;
    bool m_released = false;
    Pellix::SP<T> m_selfRelease;
    std::int64_t m_selfReleaseAfter = 0;
    std::atomic<bool> m_selfReleased{false};
};

} // namespace KorosStress
