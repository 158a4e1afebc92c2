#pragma once

#include "Dispatch/CallGate.h"
#include "Platform/Foundation/NSObject.h"

#include <functional>

class NSNotification;
class NSOperationQueue;
class NSString;

namespace KorosPlatform {

// One registration with the notification center; the object is also the token handed back.
// Holds a reference to its name and queue; the sender filter is compared by identity only.
class NotificationObserver : public NSObject {
public:
    NotificationObserver(const NSString* name, const NSObject* sender, NSOperationQueue* queue,
                         std::function<void(NSNotification*)> block);

    bool matches(const NSString* name, const NSObject* sender) const;
    NSOperationQueue* queue() const { return m_queue; }

    // Runs the block unless the observer has been removed; may run on several threads at once.
    void deliver(NSNotification* notification);
    // From then on deliver does nothing; waits for running deliveries except the caller's own.
    void cancel();

private:
    ~NotificationObserver() override;

    const NSString* m_name;
    const NSObject* m_sender;
    NSOperationQueue* m_queue;
    std::function<void(NSNotification*)> m_block;

    CallGate m_gate;
};

} // namespace KorosPlatform
