/*
 * Replaces a video output's delegate with one that forwards to it and measures the forwarded call.
 * During a delivery the buffer's time stamp is kept in a member, and frameReachedConsumer(),
 * called from within the forwarded call, subtracts it from the current time. Totals go to atomics
 * that other threads can read.
 */
#include "support/SampleBufferTap.h"

#include "support/CpuClock.h"

#include <Platform/AVFoundation/AVCaptureVideoDataOutput.h>
#include <Platform/CoreMedia/CMSampleBuffer.h>
#include <Platform/Foundation/NSArray.h>

#include <cmath>

namespace KorosBench {

SampleBufferTap::SampleBufferTap(AVCaptureVideoDataOutputSampleBufferDelegate* wrapped)
    : m_wrapped(NSRef<AVCaptureVideoDataOutputSampleBufferDelegate>::retained(wrapped))
{
}

NSRef<SampleBufferTap> SampleBufferTap::install(AVCaptureSession* session)
{
    if (session == nullptr) {
        return nullptr;
    }
    for (AVCaptureOutput* candidate : session->outputs()->objectsOfType<AVCaptureOutput>()) {
        auto* output = dynamic_cast<AVCaptureVideoDataOutput*>(candidate);
        // An output without a delegate is passed over, as there would be nothing to forward to.
        if (output == nullptr || output->sampleBufferDelegate() == nullptr) {
            continue;
        }
        auto tap = NSRef<SampleBufferTap>::adopt(new SampleBufferTap(output->sampleBufferDelegate()));
        // The constructor has already retained the old delegate, so it survives being replaced
        // here. Passing the same queue on keeps the callbacks where they ran before.
        output->setSampleBufferDelegate(tap.get(), output->sampleBufferCallbackQueue());
        return tap;
    }
    return nullptr;
}

void SampleBufferTap::captureOutputDidOutputSampleBuffer(AVCaptureOutput* output, CMSampleBufferRef sampleBuffer,
                                                         AVCaptureConnection* connection)
{
    const double presentation = CMTimeGetSeconds(CMSampleBufferGetPresentationTimeStamp(sampleBuffer));
    // A stamp of 2.5 s becomes 2500000000; an invalid or indefinite time is not finite and becomes
    // -1, which means no latency is recorded.
    m_presentationNanoseconds = std::isfinite(presentation) ? std::llround(presentation * 1e9) : -1;
    const std::int64_t faults = ThreadMinorFaults();
    // Read last before the call and first after it, so the cost of reading the fault counters
    // stays out of the CPU time.
    const std::int64_t start = ThreadCpuNanoseconds();
    m_wrapped->captureOutputDidOutputSampleBuffer(output, sampleBuffer, connection);
    m_cpuNanoseconds.fetch_add(ThreadCpuNanoseconds() - start, std::memory_order_relaxed);
    m_minorFaults.fetch_add(ThreadMinorFaults() - faults, std::memory_order_relaxed);
    // Ends the window in which a consumer's report is accepted.
    m_presentationNanoseconds = -1;
    m_delivered.fetch_add(1, std::memory_order_relaxed);
}

void SampleBufferTap::captureOutputDidDropSampleBuffer(AVCaptureOutput* output, CMSampleBufferRef sampleBuffer,
                                                       AVCaptureConnection* connection)
{
    m_wrapped->captureOutputDidDropSampleBuffer(output, sampleBuffer, connection);
    m_dropped.fetch_add(1, std::memory_order_relaxed);
}

void SampleBufferTap::frameReachedConsumer()
{
    if (m_presentationNanoseconds >= 0) {
        m_latencies.add(MonotonicNanoseconds() - m_presentationNanoseconds);
    }
}

} // namespace KorosBench
