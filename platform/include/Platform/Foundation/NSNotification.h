#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/Foundation/NSObject.h"
#include "Platform/Foundation/NSRef.h"

class NSString;
class NSDictionary;

// One posted notification. Its name and object are retained for as long as it lives.
class KOROS_PLATFORM_API NSNotification : public NSObject {
public:
    static NSRef<NSNotification> notificationWithName(const NSString* name, NSObject* object,
                                                      const NSDictionary* userInfo = nullptr);

    const NSString* name() const { return m_name; }
    // Borrowed; nil when posted without an object.
    NSObject* object() const { return m_object; }
    const NSDictionary* userInfo() const { return m_userInfo; }

private:
    NSNotification(const NSString* name, NSObject* object, const NSDictionary* userInfo);
    ~NSNotification() override;

    const NSString* m_name;
    NSObject* m_object;
    const NSDictionary* m_userInfo;
};
