/*
 * Creates a serial queue that targets a high-priority global one, and releases it on destruction.
 */
#include "CaptureAVF/CaptureStreams/Implementation/SerialCaptureQueue.h"

namespace Koros::AVF {

// A suffix of ".audio.queue" gives the label "org.koros.capture.audio.queue".
SerialCaptureQueue::SerialCaptureQueue(const std::string& suffix)
    : m_queue(dispatch_queue_create((LABEL_PREFIX + suffix).c_str(), DISPATCH_QUEUE_SERIAL))
{
    dispatch_set_target_queue(m_queue, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0));
}

SerialCaptureQueue::~SerialCaptureQueue()
{
    dispatch_release(m_queue);
}

} // namespace Koros::AVF
