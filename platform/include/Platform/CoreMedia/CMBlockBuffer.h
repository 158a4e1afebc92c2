#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/Foundation/NSObject.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Immutable bytes in one or more 16-byte aligned segments (one per audio buffer).
class KOROS_PLATFORM_API opaqueCMBlockBuffer : public NSObject {
public:
    // +1; each segment is copied.
    static opaqueCMBlockBuffer* create(const std::vector<std::vector<std::uint8_t>>& segments);

    std::size_t segmentCount() const { return m_segments.size(); }
    std::uint8_t* segmentData(std::size_t index) const { return m_segments[index].data; }
    std::size_t segmentSize(std::size_t index) const { return m_segments[index].size; }
    std::size_t dataLength() const;

private:
    struct Segment {
        std::uint8_t* data;
        std::size_t size;
    };

    opaqueCMBlockBuffer() = default;
    ~opaqueCMBlockBuffer() override;

    std::vector<Segment> m_segments;
};

using CMBlockBufferRef = opaqueCMBlockBuffer*;

// Total bytes; 0 for null.
KOROS_PLATFORM_API std::size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer);
