#pragma once

#include <cstddef>
#include <memory>

namespace KorosBench {

// Memory larger than the last-level cache, cut into frame-sized slots and touched in full when made,
// so copies between slots taken in turn read and write memory that is out of the cache but mapped:
// the limit a frame copy is measured against. Owns its bytes.
class FrameCopyRegion {
public:
    FrameCopyRegion(std::size_t frameBytes, std::size_t minimumBytes);

    std::size_t slotCount() const { return m_slots; }
    unsigned char* slot(std::size_t index) const { return m_bytes.get() + (index % m_slots) * m_frameBytes; }

private:
    std::size_t m_frameBytes;
    std::size_t m_slots;
    std::unique_ptr<unsigned char[]> m_bytes;
};

} // namespace KorosBench
