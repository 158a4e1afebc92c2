#pragma once

#include <Interfaces/ICaptureStreamObserver.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace KorosBench {

// A host consumer that only counts what its stream hands it, and optionally runs a hook per frame.
// Called on the capture queue of the medium; counts may be read from any thread.
template<class D>
class CountingStreamObserver final : public Koros::ICaptureStreamObserver<D> {
public:
    using FrameHook = std::function<void(const Pellix::SP<const D>&)>;

    CountingStreamObserver() = default;
    explicit CountingStreamObserver(FrameHook onFrame) : m_onFrame(std::move(onFrame)) {}

    void OnFrame(const Pellix::SP<const D>& frame) override
    {
        m_frames.fetch_add(1, std::memory_order_relaxed);
        if (m_onFrame) {
            m_onFrame(frame);
        }
    }
    void OnFrameSkipped(const Pellix::SP<const D>&) override { m_skipped.fetch_add(1, std::memory_order_relaxed); }
    void OnDecodeError() override { m_decodeErrors.fetch_add(1, std::memory_order_relaxed); }
    void OnTerminate() override { m_terminated.store(true, std::memory_order_relaxed); }

    std::int64_t frames() const { return m_frames.load(std::memory_order_relaxed); }
    std::int64_t skipped() const { return m_skipped.load(std::memory_order_relaxed); }
    std::int64_t decodeErrors() const { return m_decodeErrors.load(std::memory_order_relaxed); }

private:
    FrameHook m_onFrame;
    std::atomic<std::int64_t> m_frames{0};
    std::atomic<std::int64_t> m_skipped{0};
    std::atomic<std::int64_t> m_decodeErrors{0};
    std::atomic<bool> m_terminated{false};
};

} // namespace KorosBench
