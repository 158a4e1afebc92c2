#pragma once

#include "preview/PausableWait.h"

#include <Interfaces/ICaptureStreamObserver.h>
#include <Proc/IDataVideo.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace KorosCapture {

// The frame's stamp; for one without, the time now on the capture's clock (CLOCK_MONOTONIC, microseconds).
std::int64_t PreviewStampUs(const Pellix::Proc::IDataVideo& frame);

// What the preview's video stream has done so far, for the page.
struct PreviewCounts {
    std::int64_t frames = 0;
    std::int64_t skipped = 0;
    std::int64_t decodeErrors = 0;
    // Frames a newer one replaced before the encoder took them.
    std::int64_t replaced = 0;
    // Frames per second over the stamps of the last second's frames; 0 before two frames.
    double fps = 0;
    // Stamp differences of the latest frames, oldest first, microseconds.
    std::vector<std::int64_t> intervalsUs;
};

// The preview's consumer of the video stream. Callbacks run on the platform's video capture queue and
// only keep the newest frame's handle and count: the encoder takes frames on its own thread, and a frame
// it has not taken when the next one comes is replaced, never queued.
//
// The capture queue and the encoder's thread meet in any order, and each holds: a frame or the stream's
// end while the encoder waits wakes it; the encoder takes the newest frame that came before it looks,
// whether before it started waiting or between its wake-up and its look, and every frame it does not
// take is counted replaced and let go on the capture queue; the end before the encoder looks wins over a
// frame and lets it go, so that no frame is held past the stream.
class PreviewFrameSink final : public Koros::ICaptureStreamObserver<Pellix::Proc::IDataVideo> {
public:
    // The intervals kept for the page's chart.
    static constexpr std::size_t INTERVALS_KEPT = 150;

    // `encoderPauses` are the pause points of the encoder's wait for a frame.
    explicit PreviewFrameSink(WaitPauses encoderPauses = {});

    void OnFrame(const Pellix::SP<const Pellix::Proc::IDataVideo>& frame) override;
    void OnFrameSkipped(const Pellix::SP<const Pellix::Proc::IDataVideo>& frame) override;
    void OnDecodeError() override;
    void OnTerminate() override;

    // The frame that came since the last call, once one comes within `timeout`; null otherwise and once
    // the stream ended. The encoder's thread.
    Pellix::SP<const Pellix::Proc::IDataVideo> TakeNewest(std::chrono::milliseconds timeout);
    bool Terminated() const;
    PreviewCounts Counts() const;

private:
    const WaitPauses m_encoderPauses;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    Pellix::SP<const Pellix::Proc::IDataVideo> m_pending;
    bool m_terminated = false;
    PreviewCounts m_counts;
    // Stamps of the last second's frames and a little more, oldest first.
    std::deque<std::int64_t> m_recentStampsUs;
    std::deque<std::int64_t> m_intervalsUs;
};

} // namespace KorosCapture
