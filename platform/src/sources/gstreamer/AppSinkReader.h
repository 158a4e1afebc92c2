#pragma once

#include "BgraConversion.h"
#include "GstHandle.h"
#include "Platform/CoreMedia/CMSampleBuffer.h"
#include "Platform/Foundation/NSRef.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace KorosPlatform {

// A thread of ours that pulls samples from one appsink, wraps them as sample buffers and hands
// them on. For video it turns gaps in the buffer offsets (frames the device or the appsink
// dropped) into drop reports; where the offsets say nothing, drops counted from QoS messages.
// A buffer without a presentation time is stamped with the pipeline clock's time on arrival.
class AppSinkReader {
public:
    // Runs on the reader thread: a buffer, or a drop report when dropped.
    using Delivery = std::function<void(CMSampleBufferRef sampleBuffer, bool dropped)>;

    // Larger gaps are reported as this many drops (a device that stalled for seconds).
    static constexpr std::uint64_t MaxReportedGap = 300;
    // One warning for this many buffers that could not be stamped.
    static constexpr std::uint64_t UnstampedLogInterval = 1000;

    // audioDescription: the format audio is delivered in (retained); null for video. conversion, when
    // given, turns the video frames it converts into BGRA on the reader thread.
    AppSinkReader(GstHandle<GstElement> appSink, CMMediaType mediaType, CMFormatDescriptionRef audioDescription,
                  Delivery delivery, std::unique_ptr<BgraConversion> conversion = nullptr);
    ~AppSinkReader();

    AppSinkReader(const AppSinkReader&) = delete;
    AppSinkReader& operator=(const AppSinkReader&) = delete;

    void start();
    // Joins the thread; the appsink should be flushing or stopped so that no pull waits long.
    void stop();

    // From the bus thread: frames an element reported dropped through QoS.
    void addQosDrops(std::uint64_t count);

    CMMediaType mediaType() const { return m_mediaType; }

private:
    void loop();
    void handle(GstSample* sample);
    GstClockTime presentationOf(GstSample* sample);
    void reportDrops(CMSampleBufferRef current, std::uint64_t count);
    bool waitForStop(std::chrono::milliseconds timeout);

    GstHandle<GstElement> m_appSink;
    const CMMediaType m_mediaType;
    NSRef<opaqueCMFormatDescription> m_audioDescription;
    Delivery m_delivery;

    // Reader thread only.
    std::unique_ptr<BgraConversion> m_conversion;
    std::uint64_t m_nextOffset = GST_BUFFER_OFFSET_NONE;
    bool m_offsetsUsable = true;
    std::uint64_t m_unstamped = 0;

    std::atomic<std::uint64_t> m_qosDrops{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace KorosPlatform
