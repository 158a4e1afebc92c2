#include "support/FrameCopyRegion.h"

#include <algorithm>
#include <cstring>

namespace KorosBench {

FrameCopyRegion::FrameCopyRegion(std::size_t frameBytes, std::size_t minimumBytes)
    : m_frameBytes(frameBytes)
    , m_slots(std::max<std::size_t>(3, (minimumBytes + frameBytes - 1) / frameBytes))
    , m_bytes(new unsigned char[m_slots * frameBytes])
{
    // Faults every page in now, outside any measurement.
    std::memset(m_bytes.get(), 0x5A, m_slots * frameBytes);
}

} // namespace KorosBench
