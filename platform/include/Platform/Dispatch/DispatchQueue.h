#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/Foundation/NSObject.h"

#include <cstdint>
#include <functional>
#include <memory>

struct dispatch_queue_attr_s {
    bool concurrent;
};
// nullptr (DISPATCH_QUEUE_SERIAL) makes a serial queue.
using dispatch_queue_attr_t = const dispatch_queue_attr_s*;
inline constexpr dispatch_queue_attr_t DISPATCH_QUEUE_SERIAL = nullptr;
extern KOROS_PLATFORM_API const dispatch_queue_attr_t DISPATCH_QUEUE_CONCURRENT;

// A dispatch queue. Serial queues run one block at a time, in submission order, on their target
// queue (the default-priority global queue unless set). Global queues run blocks concurrently on
// one shared worker pool. An exception escaping a block is logged at ERROR and the queue goes on.
class KOROS_PLATFORM_API dispatch_queue_s : public NSObject {
public:
    struct Impl;
    Impl& impl() const { return *m_impl; }

private:
    friend dispatch_queue_s* dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
    friend dispatch_queue_s* dispatch_get_global_queue(long priority, unsigned long flags);

    dispatch_queue_s(const char* label, bool concurrent);
    dispatch_queue_s(Immortal, const char* label, long priority);
    ~dispatch_queue_s() override;

    std::unique_ptr<Impl> m_impl;
};

using dispatch_queue_t = dispatch_queue_s*;
using dispatch_block_t = std::function<void()>;

inline constexpr long DISPATCH_QUEUE_PRIORITY_HIGH = 2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
inline constexpr long DISPATCH_QUEUE_PRIORITY_LOW = -2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_BACKGROUND = INT16_MIN;

// +1; the label is copied (null gives "").
KOROS_PLATFORM_API dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
// Immortal; an unknown priority gives the default one. flags must be 0.
KOROS_PLATFORM_API dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);
// Blocks submitted afterwards run on target (nil: the default global queue). Ignored for global
// queues and for a target that would make a cycle.
KOROS_PLATFORM_API void dispatch_set_target_queue(dispatch_queue_t queue, dispatch_queue_t target);
KOROS_PLATFORM_API void dispatch_retain(dispatch_queue_t queue);
KOROS_PLATFORM_API void dispatch_release(dispatch_queue_t queue);
KOROS_PLATFORM_API void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
// Runs block on queue and waits for it. Calling it for a serial queue from a block already running
// on that queue would deadlock: that is logged at ERROR and the block runs in place instead.
KOROS_PLATFORM_API void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block);
KOROS_PLATFORM_API const char* dispatch_queue_get_label(dispatch_queue_t queue);
// Extension for checks: whether the calling thread runs a block of queue (directly, or of a
// queue that targets it).
KOROS_PLATFORM_API bool dispatch_queue_is_current(dispatch_queue_t queue);
