/*
 * Filters notifications for one registration and runs its handler through a gate that cancel can
 * close. The center asks matches first and calls deliver later, possibly on a queue's thread, so
 * the gate is tested again at delivery. Name and queue are retained for the observer's lifetime.
 */
#include "NotificationObserver.h"

#include "Platform/Foundation/NSNotification.h"
#include "Platform/Foundation/NSOperationQueue.h"
#include "Platform/Foundation/NSString.h"

#include <glog/logging.h>


namespace KorosPlatform {

NotificationObserver::NotificationObserver(const NSString* name, const NSObject* sender, NSOperationQueue* queue,
                                           std::function<void(NSNotification*)> block)
    : m_name(name), m_sender(sender), m_queue(queue), m_block(std::move(block))
{
    if (m_name) {
        m_name->retain();
    }
    if (m_queue) {
        m_queue->retain();
    }
}

NotificationObserver::~NotificationObserver()
{
    if (m_queue) {
        m_queue->release();
    }
    if (m_name) {
        m_name->release();
    }
}

bool NotificationObserver::matches(const NSString* name, const NSObject* sender) const
{
    // A null filter accepts anything. With a name filter set, a notification without a name does
    // not match.
    return (!m_name || m_name->isEqualToString(name)) && (!m_sender || m_sender == sender);
}

void NotificationObserver::deliver(NSNotification* notification)
{
    // The scope object lives until deliver returns, so the gate counts the whole handler call,
    // including the logging of an exception.
    CallGateScope call(m_gate);
    if (!call) {
        return;
    }
    try {
        m_block(notification);
    } catch (const std::exception& e) {
        LOG(ERROR) << "Exception escaped a notification handler: " << e.what();
    } catch (...) {
        LOG(ERROR) << "Unknown exception escaped a notification handler";
    }
}

void NotificationObserver::cancel()
{
    m_gate.close();
}

} // namespace KorosPlatform
