/*
 * Implements atomic reference counting for the object hierarchy, plus a process-wide count of live
 * objects. A new object starts with one reference, owned by its creator, and the release that
 * takes the count from 1 to 0 deletes it. Immortal objects skip both counters.
 */
#include "Platform/Foundation/NSObject.h"

namespace {

std::atomic<std::int64_t> g_liveObjects{0};

} // namespace

NSObject::NSObject() : m_retainCount(1), m_immortal(false)
{
    g_liveObjects.fetch_add(1, std::memory_order_relaxed);
}

NSObject::NSObject(Immortal) : m_retainCount(1), m_immortal(true) {}

NSObject::~NSObject()
{
    if (!m_immortal) {
        g_liveObjects.fetch_sub(1, std::memory_order_relaxed);
    }
}

NSObject* NSObject::retain() const
{
    if (!m_immortal) {
        // Relaxed order is enough, since the caller must already hold a reference that keeps the
        // object alive.
        m_retainCount.fetch_add(1, std::memory_order_relaxed);
    }
    return const_cast<NSObject*>(this);
}

bool NSObject::tryRetain() const
{
    if (m_immortal) {
        return true;
    }
    std::int64_t count = m_retainCount.load(std::memory_order_relaxed);
    // Zero means deletion has begun and must not be undone. A failed exchange reloads count, so
    // the test is repeated on the fresh value.
    while (count > 0) {
        if (m_retainCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

void NSObject::release() const
{
    if (m_immortal) {
        return;
    }
    // acq_rel: the deleting thread must see every write made by the other owners before their release.
    if (m_retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

std::int64_t NSObject::retainCount() const
{
    return m_retainCount.load(std::memory_order_relaxed);
}

std::int64_t NSObject::liveObjectCount()
{
    return g_liveObjects.load(std::memory_order_relaxed);
}
