#pragma once

#include <Platform/CoreMedia/CMSampleBuffer.h>
#include <Platform/Foundation/NSRef.h>

#include <cstddef>
#include <vector>

namespace KorosBench {

// BGRA sample buffers, as a camera's buffer pool hands them out, whose pixel memory together is larger
// than minimumBytes: taken in turn, each is out of the cache by the time it comes round again. Owns one
// reference to each buffer.
class VideoSampleRing {
public:
    VideoSampleRing(std::size_t width, std::size_t height, std::size_t bytesPerRow, std::size_t minimumBytes);

    CMSampleBufferRef next();
    std::size_t size() const { return m_buffers.size(); }

private:
    std::vector<NSRef<opaqueCMSampleBuffer>> m_buffers;
    std::size_t m_next = 0;
};

} // namespace KorosBench
