/*
 * Implements dispatch queues on top of a shared worker pool. A block on a global queue goes
 * straight to the pool, one on a concurrent queue is passed to the queue's target, and a serial
 * queue stores its blocks and has a job on the target take them out one at a time. Targets can be
 * chained, so work moves from queue to queue until it reaches a global one. A list per thread of
 * the queues being run lets dispatch_sync notice a call that would wait for itself.
 */
#include "Platform/Dispatch/DispatchQueue.h"

#include "EscapedExceptionLog.h"
#include "WorkerPool.h"

#include <glog/logging.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace {

const dispatch_queue_attr_s g_concurrentAttribute{true};

// Queues whose blocks the calling thread is inside of, innermost last.
thread_local std::vector<const dispatch_queue_s*> t_runningQueues;

// The result is also the index into the array in dispatch_get_global_queue, so the order there
// must match. An unknown value falls back to 2, the default level.
int LevelOfPriority(long priority)
{
    if (priority == DISPATCH_QUEUE_PRIORITY_HIGH) {
        return 3;
    }
    if (priority == DISPATCH_QUEUE_PRIORITY_DEFAULT) {
        return 2;
    }
    if (priority == DISPATCH_QUEUE_PRIORITY_LOW) {
        return 1;
    }
    if (priority == DISPATCH_QUEUE_PRIORITY_BACKGROUND) {
        return 0;
    }
    return 2;
}

} // namespace

const dispatch_queue_attr_t DISPATCH_QUEUE_CONCURRENT = &g_concurrentAttribute;

struct KOROS_PLATFORM_PRIVATE dispatch_queue_s::Impl {
    std::string label;
    bool global = false;
    bool concurrent = false;
    int level = 2;

    std::mutex mutex;
    std::deque<dispatch_block_t> pending;
    // A drain job is queued on the target (and holds a reference to this queue).
    bool scheduled = false;
    // Retained; null means the default global queue.
    dispatch_queue_s* target = nullptr;

    KorosPlatform::EscapedExceptionLog escapedExceptions;
};

namespace {

// If serial queue A targets serial queue B, and B has no target, a block of A runs with the list
// default global queue, B, A, because each drain is itself a block of the next queue.
class RunningQueueScope {
public:
    explicit RunningQueueScope(const dispatch_queue_s* queue) { t_runningQueues.push_back(queue); }
    ~RunningQueueScope() { t_runningQueues.pop_back(); }
    RunningQueueScope(const RunningQueueScope&) = delete;
    RunningQueueScope& operator=(const RunningQueueScope&) = delete;
};

// A block that throws for every item (a capture consumer refusing each frame) must not stop the queue,
// nor write a line per item: the queue's log holds the lines back.
void RunBlock(const dispatch_queue_s* queue, const dispatch_block_t& block)
{
    RunningQueueScope scope(queue);
    auto& exceptions = queue->impl().escapedExceptions;
    try {
        block();
    } catch (const std::exception& e) {
        exceptions.record(e.what());
        return;
    } catch (...) {
        exceptions.record("an exception of unknown type");
        return;
    }
    exceptions.reportIfDue();
}

dispatch_queue_t TargetOf(dispatch_queue_s::Impl& impl)
{
    return impl.target ? impl.target : dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
}

void Drain(dispatch_queue_t queue);

void ScheduleDrain(dispatch_queue_t queue, dispatch_queue_t target)
{
    // The drain job owns the reference taken by the caller when it set `scheduled`.
    dispatch_async(target, [queue] { Drain(queue); });
}

// Runs one block of a serial queue as a block of its target, then queues itself again if more
// are waiting: the queue never runs two blocks at once and keeps their order.
void Drain(dispatch_queue_t queue)
{
    auto& impl = queue->impl();
    dispatch_block_t block;
    {
        std::lock_guard lock(impl.mutex);
        // pending cannot be empty here: a drain is scheduled only when a block is waiting, and no
        // second drain runs that could take it.
        block = std::move(impl.pending.front());
        impl.pending.pop_front();
    }
    RunBlock(queue, block);
    // Frees what the block captured while no lock is held; a destructor that calls dispatch_async
    // on this queue would otherwise block on its mutex.
    block = nullptr;
    dispatch_queue_t target = nullptr;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.pending.empty()) {
            // Cleared under the same lock as the empty test. A dispatch_async on another thread
            // either adds its block before the test or sees false and schedules a new drain, so no
            // block is left behind.
            impl.scheduled = false;
        } else {
            target = TargetOf(impl);
        }
    }
    if (target) {
        ScheduleDrain(queue, target);
    } else {
        // Balances the retain in dispatch_async. Three blocks added in quick succession cost one
        // retain, three drain jobs and this one release, which may destroy the queue, so impl must
        // not be used after it.
        queue->release();
    }
}

bool IsRunningOn(const dispatch_queue_s* queue)
{
    return std::find(t_runningQueues.begin(), t_runningQueues.end(), queue) != t_runningQueues.end();
}

} // namespace

dispatch_queue_s::dispatch_queue_s(const char* label, bool concurrent) : m_impl(std::make_unique<Impl>())
{
    m_impl->label = label ? label : "";
    m_impl->escapedExceptions.setLabel(m_impl->label);
    m_impl->concurrent = concurrent;
}

dispatch_queue_s::dispatch_queue_s(Immortal tag, const char* label, long priority)
    : NSObject(tag), m_impl(std::make_unique<Impl>())
{
    m_impl->label = label;
    m_impl->escapedExceptions.setLabel(m_impl->label);
    m_impl->global = true;
    m_impl->concurrent = true;
    m_impl->level = LevelOfPriority(priority);
}

dispatch_queue_s::~dispatch_queue_s()
{
    if (m_impl->target) {
        m_impl->target->release();
    }
}

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr)
{
    return new dispatch_queue_s(label, attr && attr->concurrent);
}

dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags)
{
    if (flags != 0) {
        LOG(ERROR) << "dispatch_get_global_queue: flags must be 0, got " << flags;
    }
    // Immortal: made once, never released.
    static dispatch_queue_s* const queues[KorosPlatform::WorkerPool::LevelCount] = {
        new dispatch_queue_s(dispatch_queue_s::Immortal{}, "global.background", DISPATCH_QUEUE_PRIORITY_BACKGROUND),
        new dispatch_queue_s(dispatch_queue_s::Immortal{}, "global.low", DISPATCH_QUEUE_PRIORITY_LOW),
        new dispatch_queue_s(dispatch_queue_s::Immortal{}, "global.default", DISPATCH_QUEUE_PRIORITY_DEFAULT),
        new dispatch_queue_s(dispatch_queue_s::Immortal{}, "global.high", DISPATCH_QUEUE_PRIORITY_HIGH),
    };
    return queues[LevelOfPriority(priority)];
}

void dispatch_set_target_queue(dispatch_queue_t queue, dispatch_queue_t target)
{
    if (!queue || queue->impl().global) {
        return;
    }
    // Follows the chain the new target would bring along. If A already targets B, giving B the
    // target A goes from A to B, finds B itself and is refused; otherwise blocks would be passed
    // round without end.
    for (dispatch_queue_t hop = target; hop; hop = hop->impl().target) {
        if (hop == queue) {
            LOG(ERROR) << "dispatch_set_target_queue: \"" << queue->impl().label << "\" would target itself";
            return;
        }
    }
    if (target) {
        // Comes before the release of the old target, since both may be the same queue and that
        // release could destroy it.
        target->retain();
    }
    dispatch_queue_t old = nullptr;
    {
        std::lock_guard lock(queue->impl().mutex);
        old = queue->impl().target;
        queue->impl().target = target;
    }
    if (old) {
        old->release();
    }
}

void dispatch_retain(dispatch_queue_t queue)
{
    if (queue) {
        queue->retain();
    }
}

void dispatch_release(dispatch_queue_t queue)
{
    if (queue) {
        queue->release();
    }
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block)
{
    if (!queue || !block) {
        LOG(ERROR) << "dispatch_async without a queue or a block";
        return;
    }
    auto& impl = queue->impl();
    if (impl.global) {
        KorosPlatform::WorkerPool::shared().submit(impl.level,
                                                   [queue, block = std::move(block)] { RunBlock(queue, block); });
        return;
    }
    if (impl.concurrent) {
        // Keeps the queue alive until its block has run. RunBlock lets no exception from the block
        // out, so the release below is reached.
        queue->retain();
        dispatch_queue_t target;
        {
            std::lock_guard lock(impl.mutex);
            target = TargetOf(impl);
        }
        dispatch_async(target, [queue, block = std::move(block)] {
            RunBlock(queue, block);
            queue->release();
        });
        return;
    }
    dispatch_queue_t target = nullptr;
    {
        std::lock_guard lock(impl.mutex);
        impl.pending.push_back(std::move(block));
        if (!impl.scheduled) {
            impl.scheduled = true;
            target = TargetOf(impl);
        }
    }
    if (target) {
        // Comes before ScheduleDrain, because the drain may finish on another thread and give this
        // reference back before that call returns.
        queue->retain();
        ScheduleDrain(queue, target);
    }
}

void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block)
{
    if (!queue || !block) {
        LOG(ERROR) << "dispatch_sync without a queue or a block";
        return;
    }
    if (queue->impl().concurrent) {
        RunBlock(queue, block);
        return;
    }
    // Holds for an outer queue as well: with A targeting B, a block of A that syncs on B would
    // wait for B, which is busy running it.
    if (IsRunningOn(queue)) {
        LOG(ERROR) << "dispatch_sync on \"" << queue->impl().label
                   << "\" from one of its own blocks would deadlock; running the block in place";
        RunBlock(queue, block);
        return;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    dispatch_async(queue, [&] {
        // Caught here, ahead of RunBlock, so the exception goes back to the caller and not into
        // the queue's log.
        try {
            block();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(mutex);
        done = true;
        // Notified under the lock, so the waiter cannot return and destroy finished while
        // notify_one is still using it.
        finished.notify_one();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

const char* dispatch_queue_get_label(dispatch_queue_t queue)
{
    return queue ? queue->impl().label.c_str() : "";
}

bool dispatch_queue_is_current(dispatch_queue_t queue)
{
    return queue && IsRunningOn(queue);
}
