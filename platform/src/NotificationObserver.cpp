/*
 * Filters notifications for one registration, runs its handler and lets cancel wait until other
 * threads have left it. A mutex guards the cancelled flag and a list of the threads now
 * delivering. deliver enters its thread in the list, runs the handler unlocked and takes the entry
 * out again; cancel sets the flag and waits on the list.
 */
#include "NotificationObserver.h"

#include "Platform/Foundation/NSNotification.h"
#include "Platform/Foundation/NSOperationQueue.h"
#include "Platform/Foundation/NSString.h"

#include <glog/logging.h>

#include <algorithm>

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
    return (!m_name || m_name->isEqualToString(name)) && (!m_sender || m_sender == sender);
}

void NotificationObserver::deliver(NSNotification* notification)
{
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard lock(m_mutex);
        // The flag is tested and the thread entered under one lock, so cancel either sees this
        // delivery in the list or makes it return here.
        if (m_cancelled) {
            return;
        }
        // A thread appears once per nested call: a handler that posts a matching notification can
        // be delivered to again on the same thread.
        m_deliveringThreads.push_back(self);
    }
    try {
        m_block(notification);
    } catch (const std::exception& e) {
        LOG(ERROR) << "Exception escaped a notification handler: " << e.what();
    } catch (...) {
        LOG(ERROR) << "Unknown exception escaped a notification handler";
    }
    std::lock_guard lock(m_mutex);
    // Removes a single entry, leaving those of outer calls on this thread. Both catch blocks lead
    // here too, so a throwing handler cannot leave cancel waiting.
    m_deliveringThreads.erase(std::find(m_deliveringThreads.begin(), m_deliveringThreads.end(), self));
    m_idle.notify_all();
}

void NotificationObserver::cancel()
{
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    m_cancelled = true;
    // A handler that removes itself must not wait for itself.
    m_idle.wait(lock, [&] {
        // With threads {A, B} in the list, a cancel on A waits until B has left; with {A, A} or an
        // empty list it returns at once.
        return std::all_of(m_deliveringThreads.begin(), m_deliveringThreads.end(),
                           [&](const std::thread::id& id) { return id == self; });
    });
}

} // namespace KorosPlatform
