/*
 * Makes its simulated sample buffers up front, so that taking one only steps an index around the
 * ring.
 */
#include "support/VideoSampleRing.h"

#include <Platform/Simulated/Simulation.h>

#include <algorithm>
#include <stdexcept>

namespace KorosBench {

VideoSampleRing::VideoSampleRing(std::size_t width, std::size_t height, std::size_t bytesPerRow,
                                 std::size_t minimumBytes)
{
    const std::size_t bytes = height * bytesPerRow;
    // Rounds the division up: 1000 bytes from 300-byte frames take 4 buffers, while 100 bytes
    // still take 3. Height and bytesPerRow must not be zero, as their product divides.
    const std::size_t count = std::max<std::size_t>(3, (minimumBytes + bytes - 1) / bytes);
    KorosPlatform::VideoBufferSpec request;
    request.width = width;
    request.height = height;
    request.bytesPerRow = bytesPerRow;
    request.duration = CMTimeMake(1, 60);
    for (std::size_t i = 0; i < count; ++i) {
        request.presentationTimeStamp = CMTimeMake(static_cast<CMTimeValue>(i), 60);
        NSRef<opaqueCMSampleBuffer> buffer = KorosPlatform::MakeVideoSampleBuffer(request);
        if (!buffer) {
            throw std::runtime_error("the platform made no video sample buffer");
        }
        m_buffers.push_back(std::move(buffer));
    }
}

CMSampleBufferRef VideoSampleRing::next()
{
    // The ring keeps its reference, so use the returned pointer only while the ring lives.
    CMSampleBufferRef buffer = m_buffers[m_next];
    m_next = (m_next + 1) % m_buffers.size();
    return buffer;
}

} // namespace KorosBench
