#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/Foundation/NSObject.h"
#include "Platform/Foundation/NSRef.h"

#include <string>

class NSString;

// An error report. Functions taking an NSError** out-parameter store a +1 reference there on
// failure (the caller releases it) and leave it untouched on success.
class KOROS_PLATFORM_API NSError : public NSObject {
public:
    static NSRef<NSError> errorWithDomain(const char* domain, long code, const char* description);

    const NSString* domain() const { return m_domain; }
    long code() const { return m_code; }
    const NSString* localizedDescription() const { return m_description; }

private:
    NSError(long code);
    ~NSError() override;

    NSString* m_domain = nullptr;
    long m_code;
    NSString* m_description = nullptr;
};
