#pragma once

#include "Platform/PlatformExport.h"

#include <atomic>
#include <cstdint>

// Base of every platform object, CoreFoundation-style ones included, so a CFTypeRef always points
// at an NSObject (first and only base, at offset 0).
//
// Counting: a new object starts with one reference, owned by whoever made it. retain() adds one,
// release() gives one back; the last release deletes the object. Immortal objects (string
// constants, global queues, the default notification center) ignore both and are never counted.
class KOROS_PLATFORM_API NSObject {
public:
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;

    NSObject* retain() const;
    void release() const;
    // Retains unless the last reference is already gone (the object is being destroyed); for code
    // that holds a plain pointer it does not own, such as a callback into an object's owner.
    bool tryRetain() const;
    std::int64_t retainCount() const;
    bool isImmortal() const { return m_immortal; }

    // Platform objects alive right now, immortal ones excluded: tests compare it before and after.
    static std::int64_t liveObjectCount();

protected:
    struct Immortal {};

    NSObject();
    explicit NSObject(Immortal);
    virtual ~NSObject();

private:
    mutable std::atomic<std::int64_t> m_retainCount;
    const bool m_immortal;
};

// Views any platform reference (CFTypeRef, CFStringRef, ...) as the object it is, without casting
// through a type it might not have.
inline const NSObject* NSObjectFromRef(const void* ref)
{
    return static_cast<const NSObject*>(ref);
}
