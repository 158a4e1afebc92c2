#pragma once

#include <Interfaces/ICaptureStreamObserver.h>
#include <Proc/IDataVideo.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace KorosCapture {

// Keeps the first frame of a video stream for a snapshot. Callbacks run on the platform's video
// capture queue and never wait.
class FirstFrameSink final : public Koros::ICaptureStreamObserver<Pellix::Proc::IDataVideo> {
public:
    void OnFrame(const Pellix::SP<const Pellix::Proc::IDataVideo>& frame) override;
    void OnFrameSkipped(const Pellix::SP<const Pellix::Proc::IDataVideo>& frame) override;
    void OnDecodeError() override;
    void OnTerminate() override;

    // The first frame, once it came within `timeout`; null otherwise (or when the stream ended first).
    Pellix::SP<const Pellix::Proc::IDataVideo> WaitForFrame(std::chrono::milliseconds timeout) const;
    int DecodeErrors() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Pellix::SP<const Pellix::Proc::IDataVideo> m_frame;
    int m_decodeErrors = 0;
    bool m_terminated = false;
};

} // namespace KorosCapture
