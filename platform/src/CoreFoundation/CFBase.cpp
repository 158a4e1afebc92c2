/*
 * Forwards reference counting to the NSObject behind a CF reference, so both interfaces work on
 * one count; null is accepted throughout.
 */
#include "Platform/CoreFoundation/CFBase.h"

#include "Platform/Foundation/NSObject.h"

CFTypeRef CFRetain(CFTypeRef object)
{
    if (object) {
        NSObjectFromRef(object)->retain();
    }
    return object;
}

void CFRelease(CFTypeRef object)
{
    if (object) {
        NSObjectFromRef(object)->release();
    }
}

CFIndex CFGetRetainCount(CFTypeRef object)
{
    return object ? static_cast<CFIndex>(NSObjectFromRef(object)->retainCount()) : 0;
}
