/*
 * Bundles a name, a sender and user info, and keeps them alive by retaining them on construction
 * and releasing them on destruction, so that delivery may happen later on another thread.
 */
#include "Platform/Foundation/NSNotification.h"

#include "Platform/Foundation/NSDictionary.h"
#include "Platform/Foundation/NSString.h"

NSNotification::NSNotification(const NSString* name, NSObject* object, const NSDictionary* userInfo)
    : m_name(name), m_object(object), m_userInfo(userInfo)
{
    // The casts give the three pointers the one type a braced list needs. Null entries are skipped
    // here and in the destructor, which keeps retains and releases paired.
    for (const NSObject* held : {static_cast<const NSObject*>(m_name), static_cast<const NSObject*>(m_object),
                                 static_cast<const NSObject*>(m_userInfo)}) {
        if (held) {
            held->retain();
        }
    }
}

NSNotification::~NSNotification()
{
    for (const NSObject* held : {static_cast<const NSObject*>(m_name), static_cast<const NSObject*>(m_object),
                                 static_cast<const NSObject*>(m_userInfo)}) {
        if (held) {
            held->release();
        }
    }
}

NSRef<NSNotification> NSNotification::notificationWithName(const NSString* name, NSObject* object,
                                                           const NSDictionary* userInfo)
{
    // The new object starts with a count of one, which adopt takes over without a further retain.
    return NSRef<NSNotification>::adopt(new NSNotification(name, object, userInfo));
}
