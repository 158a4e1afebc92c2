#pragma once

#include <Platform/Dispatch/DispatchQueue.h>

#include <string>

namespace Koros::AVF {

// Owns one reference to a new serial dispatch queue that runs on the high-priority global queue; the
// capture outputs hand it to their platform output, which keeps its own reference.
class SerialCaptureQueue {
public:
    // `suffix` follows the vendor prefix, e.g. ".audio.queue".
    explicit SerialCaptureQueue(const std::string& suffix);
    ~SerialCaptureQueue();

    SerialCaptureQueue(const SerialCaptureQueue&) = delete;
    SerialCaptureQueue& operator=(const SerialCaptureQueue&) = delete;

    dispatch_queue_t get() const noexcept { return m_queue; }

    static constexpr const char* LABEL_PREFIX = "org.koros.capture";

private:
    dispatch_queue_t m_queue;
};

} // namespace Koros::AVF
