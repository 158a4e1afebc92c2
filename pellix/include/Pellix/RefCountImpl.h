#pragma once

#include <atomic>
#include <cstdint>

namespace Pellix {

// The counter embedded in every counted object. A copied object is a new object, so a copy starts at zero
// and assignment leaves the target's count alone.
class RefCountImpl {
public:
    RefCountImpl() noexcept = default;
    RefCountImpl(const RefCountImpl&) noexcept {}
    RefCountImpl& operator=(const RefCountImpl&) noexcept { return *this; }
    ~RefCountImpl() = default;

    // Taking a new reference needs no ordering: the caller already holds one.
    std::int32_t AddRefImpl() const noexcept { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }

    // acq_rel: the thread that reaches zero must see every write made through the other references
    // before it destroys the object.
    std::int32_t ReleaseImpl() const noexcept { return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }

    std::int32_t GetRefCountImpl() const noexcept { return m_count.load(std::memory_order_acquire); }

private:
    mutable std::atomic<std::int32_t> m_count{0};
};

} // namespace Pellix
