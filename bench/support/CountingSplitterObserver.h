#pragma once

#include "support/CpuClock.h"

#include <Interfaces/IStreamSplitterObserver.h>

#include <atomic>
#include <cstdint>

namespace KorosBench {

// A splitter observer that counts frames and, when asked, keeps the notifying thread busy for a while
// in every OnFrame (to make notification passes long). Called on whichever thread notifies.
template<class T>
class CountingSplitterObserver final : public Koros::IStreamSplitterObserver<T> {
public:
    using Data = Koros::StreamData<T>;

    explicit CountingSplitterObserver(std::int64_t busyNanoseconds = 0) : m_busyNanoseconds(busyNanoseconds) {}

    void OnFrame(const Pellix::SP<const Data>&) override
    {
        m_frames.fetch_add(1, std::memory_order_relaxed);
        if (m_busyNanoseconds > 0) {
            const std::int64_t until = MonotonicNanoseconds() + m_busyNanoseconds;
            while (MonotonicNanoseconds() < until) {
            }
        }
    }
    void OnFrameSkipped(const Pellix::SP<const Data>&) override {}
    void OnDecodeError() override {}
    void OnTerminate() override {}

    std::int64_t frames() const { return m_frames.load(std::memory_order_relaxed); }

private:
    const std::int64_t m_busyNanoseconds;
    std::atomic<std::int64_t> m_frames{0};
};

} // namespace KorosBench
