#include "Platform/AVFoundation/AVCaptureOutput.h"

#include "AVCaptureOutputImpl.h"
#include "Platform/AVFoundation/AVCaptureAudioDataOutputSampleBufferDelegate.h"
#include "Platform/AVFoundation/AVCaptureVideoDataOutputSampleBufferDelegate.h"
#include "Platform/CoreFoundation/CFNumber.h"
#include "Platform/CoreVideo/CVPixelBuffer.h"
#include "Platform/Foundation/NSException.h"

#include <glog/logging.h>

namespace {

// Ready when the last copy of the block that holds it is gone: after the block ran, or when it was
// thrown away unrun.
class CompletionSignal {
public:
    CompletionSignal() : m_future(m_promise.get_future().share()) {}
    // Copies are ruled out because a promise can be set only once.
    CompletionSignal(const CompletionSignal&) = delete;
    CompletionSignal& operator=(const CompletionSignal&) = delete;
    ~CompletionSignal() { m_promise.set_value(); }

    std::shared_future<void> future() const { return m_future; }

private:
    std::promise<void> m_promise;
    std::shared_future<void> m_future;
};

// Takes one call off the count of calls waiting or running on the delegate queue when the call ends, also
// when the delegate raised: a call left counted would hold back live video for good once the count
// reaches the discard limit.
class QueuedCallScope {
public:
    explicit QueuedCallScope(std::atomic<int>& queuedCalls) noexcept : m_queuedCalls(queuedCalls) {}
    QueuedCallScope(const QueuedCallScope&) = delete;
    QueuedCallScope& operator=(const QueuedCallScope&) = delete;
    ~QueuedCallScope() { m_queuedCalls.fetch_sub(1); }

private:
    std::atomic<int>& m_queuedCalls;
};

} // namespace

AVCaptureOutput::Impl::~Impl()
{
    if (queue) {
        queue->release();
    }
}

AVCaptureOutput::Impl::Outcome AVCaptureOutput::Impl::deliver(CMSampleBufferRef sampleBuffer, bool dropped,
                                                              const std::shared_ptr<KorosPlatform::CallGate>& gate,
                                                              bool live, std::shared_future<void>* completion)
{
    NSRef<NSObject> target;
    dispatch_queue_t targetQueue = nullptr;
    {
        std::lock_guard lock(mutex);
        if (!delegate || !queue) {
            return Outcome::NoDelegate;
        }
        target = delegate;
        targetQueue = queue;
        targetQueue->retain();
    }
    const bool video = mediaType && mediaType->isEqualToString(AVMediaTypeVideo);
    if (live && video) {
        const int waiting = queuedCalls.load();
        if (waiting >= MaxQueuedCalls) {
            targetQueue->release();
            return Outcome::Discarded;
        }
        bool discards = false;
        {
            std::lock_guard lock(mutex);
            discards = discardsLateVideoFrames;
        }
        if (discards && waiting >= MaxPendingDeliveries) {
            dropped = true;
        }
    }
    queuedCalls.fetch_add(1);
    // The block holds the output, the delegate and the buffer until the call has run.
    auto output = NSRef<AVCaptureOutput>::retained(owner);
    auto buffer = NSRef<opaqueCMSampleBuffer>::retained(sampleBuffer);
    std::shared_ptr<CompletionSignal> done;
    if (completion != nullptr) {
        done = std::make_shared<CompletionSignal>();
        *completion = done->future();
    }
    // Runs on the delegate queue. An exception from the delegate leaves through the queue, which logs it.
    auto call = [this, output, target, buffer, gate, dropped, video, done] {
        const QueuedCallScope queued(queuedCalls);
        const KorosPlatform::CallGateScope inside(*gate);
        if (!inside) {
            return;
        }
        AVCaptureConnection* link = connection.get();
        if (video) {
            if (auto* videoDelegate = dynamic_cast<AVCaptureVideoDataOutputSampleBufferDelegate*>(target.get())) {
                if (dropped) {
                    videoDelegate->captureOutputDidDropSampleBuffer(output, buffer, link);
                } else {
                    videoDelegate->captureOutputDidOutputSampleBuffer(output, buffer, link);
                }
            }
        } else if (auto* audioDelegate = dynamic_cast<AVCaptureAudioDataOutputSampleBufferDelegate*>(target.get())) {
            audioDelegate->captureOutputDidOutputSampleBuffer(output, buffer, link);
        }
    };
    done.reset();
    {
        std::lock_guard lock(mutex);
        if (holding) {
            // The held call keeps the queue's reference.
            heldCalls.emplace_back(targetQueue, std::move(call));
            return dropped ? Outcome::DeliveredAsDropped : Outcome::Delivered;
        }
    }
    dispatch_async(targetQueue, std::move(call));
    targetQueue->release();
    return dropped ? Outcome::DeliveredAsDropped : Outcome::Delivered;
}

void AVCaptureOutput::Impl::holdCalls()
{
    std::lock_guard lock(mutex);
    holding = true;
}

void AVCaptureOutput::Impl::releaseCalls()
{
    // Queued under the lock, so that a call delivered once the hold is gone comes after every held one.
    std::lock_guard lock(mutex);
    holding = false;
    for (auto& [heldQueue, call] : heldCalls) {
        dispatch_async(heldQueue, std::move(call));
        heldQueue->release();
    }
    heldCalls.clear();
}

OSType AVCaptureOutput::Impl::requestedPixelFormat() const
{
    std::lock_guard lock(mutex);
    if (!videoSettings) {
        return kCVPixelFormatType_32BGRA;
    }
    std::int64_t format = 0;
    // A value that cannot be read as a number leads to the BGRA default, just as missing settings
    // do.
    if (CFNumberGetValue(static_cast<CFNumberRef>(videoSettings->objectForKey(kCVPixelBufferPixelFormatTypeKey)),
                         kCFNumberSInt64Type, &format)) {
        return static_cast<OSType>(format);
    }
    return kCVPixelFormatType_32BGRA;
}

AVCaptureOutput::AVCaptureOutput(AVMediaType mediaType) : m_impl(std::make_unique<Impl>())
{
    m_impl->owner = this;
    m_impl->mediaType = mediaType;
    m_impl->connection = NSRef<AVCaptureConnection>::adopt(AVCaptureConnection::create(mediaType));
}

AVCaptureOutput::~AVCaptureOutput() = default;

AVMediaType AVCaptureOutput::mediaType() const
{
    return m_impl->mediaType;
}

AVCaptureConnection* AVCaptureOutput::connectionWithMediaType(AVMediaType mediaType) const
{
    return mediaType && mediaType->isEqualToString(m_impl->mediaType) ? m_impl->connection.get() : nullptr;
}

void AVCaptureOutput::setDelegateAndQueue(NSObject* delegate, dispatch_queue_t queue)
{
    if (delegate && !queue) {
        NSException::raise(NSInvalidArgumentException, "setSampleBufferDelegate: a delegate needs a queue");
    }
    if (queue) {
        // Retained before the old queue is released, so that setting the same queue again cannot
        // destroy it in between.
        queue->retain();
    }
    dispatch_queue_t oldQueue = nullptr;
    NSRef<NSObject> oldDelegate;
    {
        std::lock_guard lock(m_impl->mutex);
        oldDelegate = std::move(m_impl->delegate);
        m_impl->delegate = NSRef<NSObject>::retained(delegate);
        oldQueue = m_impl->queue;
        m_impl->queue = queue;
    }
    // Released outside the lock: the last release may run the delegate's destructor.
    oldDelegate = nullptr;
    if (oldQueue) {
        oldQueue->release();
    }
}

// The pointer carries no reference: a later setDelegateAndQueue may release the object behind it.
NSObject* AVCaptureOutput::delegateObject() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->delegate.get();
}

dispatch_queue_t AVCaptureOutput::delegateQueue() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->queue;
}
