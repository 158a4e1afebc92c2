#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/Foundation/NSObject.h"

#include <functional>
#include <memory>

class NSString;
class NSNotification;
class NSOperationQueue;

// Delivers posted notifications to registered handlers.
class KOROS_PLATFORM_API NSNotificationCenter : public NSObject {
public:
    // Process-wide, immortal.
    static NSNotificationCenter* defaultCenter();

    // Registers block for notifications called name (nil: any name) from object (nil: any sender).
    // The block runs as an operation on queue, or on the posting thread when queue is nil.
    // Returns a token that the center keeps alive until removeObserver; it is borrowed: whoever
    // keeps it beyond that retains it.
    NSObject* addObserverForName(const NSString* name, NSObject* object, NSOperationQueue* queue,
                                 std::function<void(NSNotification*)> block);

    // Once this returns, the handler is not running (unless this is called from inside that very
    // handler) and never starts again, even for a post already in flight. Unknown tokens are ignored.
    void removeObserver(NSObject* token);

    // From any thread. The object stays retained until every handler ran. The matching handlers are
    // taken in registration order, each run (nil queue) or queued before the next is taken, so a
    // posting-thread handler has returned before a handler registered after it is queued.
    void postNotificationName(const NSString* name, NSObject* object);
    void postNotification(NSNotification* notification);

    struct Impl;
    Impl& impl() const { return *m_impl; }

private:
    NSNotificationCenter();
    ~NSNotificationCenter() override;

    std::unique_ptr<Impl> m_impl;
};
