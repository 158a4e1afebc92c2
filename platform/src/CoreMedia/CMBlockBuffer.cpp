/*
 * Stores sample bytes as a list of separately allocated segments. create() copies each input
 * vector into its own 16-byte aligned block, and the destructor frees the blocks. The reported
 * length counts the bytes copied in, not the extra byte allocated per segment.
 */
#include "Platform/CoreMedia/CMBlockBuffer.h"

#include <cstring>
#include <new>

namespace {

// Allocation and deletion must both pass this value, since aligned memory has to go back through
// the matching aligned delete.
constexpr std::align_val_t SegmentAlignment{16};

} // namespace

opaqueCMBlockBuffer::~opaqueCMBlockBuffer()
{
    for (const Segment& segment : m_segments) {
        ::operator delete[](segment.data, SegmentAlignment);
    }
}

opaqueCMBlockBuffer* opaqueCMBlockBuffer::create(const std::vector<std::vector<std::uint8_t>>& segments)
{
    auto* buffer = new opaqueCMBlockBuffer();
    buffer->m_segments.reserve(segments.size());
    for (const auto& bytes : segments) {
        // Never zero-sized, so every segment has a distinct aligned address.
        auto* data = static_cast<std::uint8_t*>(::operator new[](bytes.size() + 1, SegmentAlignment));
        // An empty vector may have a null data pointer, which memcpy must not be given.
        if (!bytes.empty()) {
            std::memcpy(data, bytes.data(), bytes.size());
        }
        // Records the input size, so segments of 3 and 5 bytes total 8.
        buffer->m_segments.push_back(Segment{data, bytes.size()});
    }
    return buffer;
}

std::size_t opaqueCMBlockBuffer::dataLength() const
{
    std::size_t total = 0;
    for (const Segment& segment : m_segments) {
        total += segment.size;
    }
    return total;
}

std::size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer)
{
    return buffer ? buffer->dataLength() : 0;
}
