/*
 * The constructor starts a thread that takes the newest frame from the sink, passes over it when
 * nobody watches or it follows the last encoded one too closely, and otherwise encodes it and
 * publishes the JPEG. Those two tests come before the encoding, so a frame left out costs no
 * compression. The counts are shared with callers of Current() under m_mutex, which is never held
 * while encoding or publishing.
 */
#include "preview/PreviewEncoder.h"

#include "preview/JpegEncoder.h"

#include <chrono>
#include <exception>

namespace KorosCapture {

namespace {

// How long the thread waits for a frame before it looks at whether it should stop.
constexpr std::chrono::milliseconds FRAME_WAIT{50};

} // namespace

bool PreviewEncoder::WithinDisplayRate(std::optional<std::int64_t> lastEncodedUs, std::int64_t stampUs) noexcept
{
    // 0.9 * 1000000 / 30 is 30000 us. At 60 fps a frame 16667 us after the last encoded one is
    // left out and the next, at 33333 us, is encoded.
    constexpr auto bar = static_cast<std::int64_t>(0.9 * 1e6 / DISPLAY_RATE);
    // A stamp before the last one means the clock started again: the wait would never end.
    return !lastEncodedUs || stampUs < *lastEncodedUs || stampUs - *lastEncodedUs >= bar;
}

// m_thread is the last member declared, so the flag, the mutex and the counts exist before run()
// can touch them; keep it last.
PreviewEncoder::PreviewEncoder(PreviewFrameSink& frames, LatestPicture& pictures)
    : m_frames(frames)
    , m_pictures(pictures)
    , m_thread([this] { run(); })
{
}

PreviewEncoder::~PreviewEncoder()
{
    Stop();
}

void PreviewEncoder::Stop()
{
    m_stopping.store(true);
    // After a first Stop() the thread is no longer joinable, so the destructor's call does nothing
    // more.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

PreviewEncoder::Counts PreviewEncoder::Current() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

// The encoder's own thread.
void PreviewEncoder::run()
{
    // An exception leaving a thread's function would end the process, so its text is kept for
    // Current().
    try {
        encodeFrames();
    } catch (const std::exception& error) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_counts.failure = error.what();
    }
}

void PreviewEncoder::encodeFrames()
{
    JpegEncoder encoder;
    std::optional<std::int64_t> lastEncodedUs;
    while (!m_stopping.load()) {
        const Pellix::SP<const Pellix::Proc::IDataVideo> frame = m_frames.TakeNewest(FRAME_WAIT);
        if (!frame) {
            // A null frame means either a timeout or the stream's end; only the end leaves the
            // loop.
            if (m_frames.Terminated()) {
                return;
            }
            continue;
        }
        if (m_pictures.Viewers() == 0) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            ++m_counts.unwatched;
            continue;
        }
        const std::int64_t stamp = PreviewStampUs(*frame);
        if (!WithinDisplayRate(lastEncodedUs, stamp)) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            ++m_counts.overDisplayRate;
            continue;
        }
        std::optional<std::string> jpeg = encoder.Encode(*frame);
        if (!jpeg) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            ++m_counts.rejected;
            m_counts.lastRejection = encoder.LastRejection();
            continue;
        }
        // Set only after a successful encoding, so a rejected frame does not hold back the next
        // one.
        lastEncodedUs = stamp;
        m_pictures.Publish(std::move(*jpeg));
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts.encoded;
    }
}

} // namespace KorosCapture
