#pragma once

#include "Dispatch/CallGate.h"
#include "Platform/AVFoundation/AVCaptureOutput.h"
#include "Platform/CoreMedia/CMSampleBuffer.h"
#include "Platform/Foundation/NSDictionary.h"
#include "Platform/Foundation/NSRef.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Delivery state of one output. delegate, queue and settings are retained and guarded by mutex.
struct KOROS_PLATFORM_PRIVATE AVCaptureOutput::Impl {
    // Beyond this many calls waiting or running on the delegate queue, live video buffers go to
    // the drop callback; beyond MaxQueuedCalls they are discarded without a call.
    static constexpr int MaxPendingDeliveries = 3;
    static constexpr int MaxQueuedCalls = 8;

    AVCaptureOutput* owner = nullptr;
    AVMediaType mediaType = nullptr;
    NSRef<AVCaptureConnection> connection;

    mutable std::mutex mutex;
    NSRef<NSObject> delegate;
    dispatch_queue_t queue = nullptr;
    bool discardsLateVideoFrames = true;
    NSRef<NSDictionary> videoSettings;
    // The session the output was added to (not retained).
    const void* session = nullptr;

    std::atomic<int> queuedCalls{0};
    // While held, calls wait here in delivery order (each with its retained queue) instead of on the
    // delegate queue; guarded by mutex.
    bool holding = false;
    std::vector<std::pair<dispatch_queue_t, dispatch_block_t>> heldCalls;

    enum class Outcome { NoDelegate, Delivered, DeliveredAsDropped, Discarded };

    // Hands one buffer to the delegate on its queue, through gate (closed gates skip the call).
    // live: apply the late-frame rule. A non-null completion gets a future that is ready once the
    // call has run (or was discarded with its queue).
    Outcome deliver(CMSampleBufferRef sampleBuffer, bool dropped, const std::shared_ptr<KorosPlatform::CallGate>& gate,
                    bool live, std::shared_future<void>* completion);

    // Calls delivered from now on wait until releaseCalls, which queues them, in order, ahead of any
    // later one. Any thread.
    void holdCalls();
    void releaseCalls();

    // From the video settings (default BGRA).
    OSType requestedPixelFormat() const;

    ~Impl();
};
