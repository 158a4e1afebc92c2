#pragma once

#include "support/LatencyRecorder.h"

#include <Platform/AVFoundation/AVCaptureSession.h>
#include <Platform/AVFoundation/AVCaptureVideoDataOutputSampleBufferDelegate.h>
#include <Platform/Foundation/NSRef.h>

#include <atomic>
#include <cstdint>

namespace KorosBench {

// Stands between a running session's video data output and the delegate the plug-in gave it, on the
// same queue, and forwards every call unchanged. It measures what the plug-in does with each delivered
// buffer: the capture thread's CPU time and minor page faults for the whole call, and, when the consumer reports the frame
// from inside that call, the time from the buffer's presentation time stamp (the simulated device
// stamps it with CLOCK_MONOTONIC as it delivers) to the consumer's OnFrame.
//
// A platform object: made +1 by install; the output holds the other reference while installed. It holds
// one reference to the wrapped delegate.
class SampleBufferTap : public AVCaptureVideoDataOutputSampleBufferDelegate {
public:
    // Wraps the delegate of the session's video data output; null when the session has none.
    static NSRef<SampleBufferTap> install(AVCaptureSession* session);

    // Both run on the output's delegate queue.
    void captureOutputDidOutputSampleBuffer(AVCaptureOutput* output, CMSampleBufferRef sampleBuffer,
                                            AVCaptureConnection* connection) override;
    void captureOutputDidDropSampleBuffer(AVCaptureOutput* output, CMSampleBufferRef sampleBuffer,
                                          AVCaptureConnection* connection) override;

    // For the consumer's OnFrame, on the delegate queue: records the latency of the buffer being
    // forwarded; ignored outside a forwarded call.
    void frameReachedConsumer();

    std::int64_t deliveredCalls() const { return m_delivered.load(std::memory_order_relaxed); }
    std::int64_t droppedCalls() const { return m_dropped.load(std::memory_order_relaxed); }
    std::int64_t cpuNanoseconds() const { return m_cpuNanoseconds.load(std::memory_order_relaxed); }
    // Minor page faults the capture thread took inside the forwarded calls.
    std::int64_t minorFaults() const { return m_minorFaults.load(std::memory_order_relaxed); }
    const LatencyRecorder& latencies() const { return m_latencies; }
    // Starts a new measurement of up to `expected` latencies: those recorded so far are dropped.
    void restartLatencies(std::size_t expected) { m_latencies.restart(expected); }

private:
    explicit SampleBufferTap(AVCaptureVideoDataOutputSampleBufferDelegate* wrapped);
    ~SampleBufferTap() override = default;

    NSRef<AVCaptureVideoDataOutputSampleBufferDelegate> m_wrapped;
    // Written and read only on the delegate queue.
    std::int64_t m_presentationNanoseconds = -1;
    std::atomic<std::int64_t> m_delivered{0};
    std::atomic<std::int64_t> m_dropped{0};
    std::atomic<std::int64_t> m_cpuNanoseconds{0};
    std::atomic<std::int64_t> m_minorFaults{0};
    LatencyRecorder m_latencies;
};

} // namespace KorosBench
