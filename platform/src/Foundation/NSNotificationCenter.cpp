#include "Platform/Foundation/NSNotificationCenter.h"

#include "NotificationObserver.h"
#include "NotificationPosting.h"
#include "Platform/Foundation/NSNotification.h"
#include "Platform/Foundation/NSOperationQueue.h"
#include "Platform/Foundation/NSRef.h"
#include "Platform/Foundation/NSString.h"

#include <glog/logging.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

using KorosPlatform::NotificationObserver;

struct KOROS_PLATFORM_PRIVATE NSNotificationCenter::Impl {
    // handlersDone is shared with every queued handler (null: nobody waits for them).
    void post(NSNotification* notification, const std::shared_ptr<void>& handlersDone);

    std::mutex mutex;
    // Each holds one reference, given back by removeObserver.
    std::vector<NotificationObserver*> observers;
};

NSNotificationCenter::NSNotificationCenter() : NSObject(Immortal{}), m_impl(std::make_unique<Impl>()) {}

NSNotificationCenter::~NSNotificationCenter() = default;

NSNotificationCenter* NSNotificationCenter::defaultCenter()
{
    // Immortal: made once, never destroyed, so handlers may be removed during static destruction.
    static NSNotificationCenter* const center = new NSNotificationCenter();
    return center;
}

NSObject* NSNotificationCenter::addObserverForName(const NSString* name, NSObject* object, NSOperationQueue* queue,
                                                   std::function<void(NSNotification*)> block)
{
    if (!block) {
        LOG(ERROR) << "addObserverForName without a block";
        return nullptr;
    }
    auto* observer = new NotificationObserver(name, object, queue, std::move(block));
    std::lock_guard lock(m_impl->mutex);
    // The list takes over the reference made by new. The returned token is borrowed: it stays
    // valid through the list until removeObserver is called.
    m_impl->observers.push_back(observer);
    return observer;
}

void NSNotificationCenter::removeObserver(NSObject* token)
{
    NotificationObserver* observer = nullptr;
    {
        std::lock_guard lock(m_impl->mutex);
        // The token is only compared as an address, so null, an unknown object or one already
        // removed ends in the early return.
        auto found = std::find(m_impl->observers.begin(), m_impl->observers.end(), token);
        if (found == m_impl->observers.end()) {
            return;
        }
        observer = *found;
        m_impl->observers.erase(found);
    }
    // Must run after the mutex is given up: cancel waits for deliveries on other threads, and
    // their handlers may be calling this center. The release comes last because cancel still uses
    // the observer.
    observer->cancel();
    observer->release();
}

void NSNotificationCenter::postNotificationName(const NSString* name, NSObject* object)
{
    postNotification(NSNotification::notificationWithName(name, object));
}

void NSNotificationCenter::postNotification(NSNotification* notification)
{
    m_impl->post(notification, nullptr);
}

void NSNotificationCenter::Impl::post(NSNotification* notification, const std::shared_ptr<void>& handlersDone)
{
    if (!notification) {
        return;
    }
    std::vector<NSRef<NotificationObserver>> matching;
    {
        std::lock_guard lock(mutex);
        for (NotificationObserver* observer : observers) {
            if (observer->matches(notification->name(), notification->object())) {
                matching.push_back(NSRef<NotificationObserver>::retained(observer));
            }
        }
    }
    auto held = NSRef<NSNotification>::retained(notification);
    for (auto& observer : matching) {
        if (NSOperationQueue* queue = observer->queue()) {
            // The operation keeps the observer and the notification (with its object) alive, and its
            // share of handlersDone until it has run or been thrown away.
            queue->addOperationWithBlock([observer, held, handlersDone] { observer->deliver(held); });
        } else {
            observer->deliver(held);
        }
    }
}

namespace KorosPlatform {

void PostNotificationThen(NSNotification* notification, std::function<void()> afterHandlers)
{
    // The last share to go, the poster's or a queued handler's, calls afterHandlers.
    std::shared_ptr<void> handlersDone(nullptr, [afterHandlers = std::move(afterHandlers)](void*) {
        if (afterHandlers) {
            afterHandlers();
        }
    });
    NSNotificationCenter::defaultCenter()->impl().post(notification, handlersDone);
}

} // namespace KorosPlatform
