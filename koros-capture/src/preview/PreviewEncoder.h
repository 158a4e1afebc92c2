#pragma once

#include "preview/LatestPicture.h"
#include "preview/PreviewFrameSink.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace KorosCapture {

// Turns the sink's newest frames into JPEG pictures for the viewers, on a thread of its own, and only
// as many as a screen shows: a frame stamped sooner than about 1/30 s after the last one encoded is
// left out, and so is every frame while nobody watches. The sink and the pictures must outlive it.
class PreviewEncoder {
public:
    static constexpr double DISPLAY_RATE = 30;

    struct Counts {
        std::int64_t encoded = 0;
        std::int64_t overDisplayRate = 0;
        std::int64_t unwatched = 0;
        // Frames that are not a readable picture, and the reason the last one gave.
        std::int64_t rejected = 0;
        std::string lastRejection;
        // Why the encoder stopped early; empty while it runs.
        std::string failure;
    };

    // Whether a frame stamped `stampUs` is encoded after one stamped `lastEncodedUs`. The bar is a tenth
    // under the display interval, so a 30 fps camera's jitter does not halve its rate.
    static bool WithinDisplayRate(std::optional<std::int64_t> lastEncodedUs, std::int64_t stampUs) noexcept;

    // Starts the thread.
    PreviewEncoder(PreviewFrameSink& frames, LatestPicture& pictures);
    // Stop().
    ~PreviewEncoder();

    PreviewEncoder(const PreviewEncoder&) = delete;
    PreviewEncoder& operator=(const PreviewEncoder&) = delete;

    // Ends the thread after the picture it may be encoding, and waits for it.
    void Stop();
    Counts Current() const;

private:
    void run();
    void encodeFrames();

    PreviewFrameSink& m_frames;
    LatestPicture& m_pictures;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    Counts m_counts;
    std::thread m_thread;
};

} // namespace KorosCapture
