/*
 * Runs blocks on worker threads owned by the queue, in order of submission and up to a concurrency
 * limit. Adding a block stores it and starts or wakes workers; a worker takes the front block,
 * runs it unlocked and reports progress to waiters. One mutex guards the queue, the counters and
 * the settings. A thread-local pointer tells a worker which queue it serves, and both waiting and
 * destruction rely on it to avoid waiting for themselves.
 */
#include "Platform/Foundation/NSOperationQueue.h"

#include <glog/logging.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr long DefaultConcurrency = 8;

thread_local NSOperationQueue* t_currentQueue = nullptr;

} // namespace

// Shared with the worker threads, so a worker that outlives the queue object (the queue was
// released from inside one of its own operations) still has its state.
struct KOROS_PLATFORM_PRIVATE NSOperationQueue::Impl {
    struct State {
        std::mutex mutex;
        std::condition_variable workAvailable;
        std::condition_variable progress;
        std::deque<std::function<void()>> queued;
        // Counts occupied slots, not threads: an operation waiting for its own queue is left out
        // for that time.
        long running = 0;
        long maxConcurrent = NSOperationQueueDefaultMaxConcurrentOperationCount;
        bool stopping = false;
        std::size_t idleWorkers = 0;
        std::vector<std::thread> workers;
        std::string name;
        NSOperationQueue* owner = nullptr;

        // A limit of zero or less means no explicit choice and gives 8.
        long effectiveMax() const { return maxConcurrent > 0 ? maxConcurrent : DefaultConcurrency; }
    };

    std::shared_ptr<State> state = std::make_shared<State>();

    // Caller holds state->mutex.
    void spawnWorkersIfNeeded()
    {
        State& s = *state;
        const long wanted = std::min<long>(static_cast<long>(s.queued.size()), s.effectiveMax() - s.running);
        // Idle workers cover part of the demand. With 5 queued, 2 running, a limit of 8 and 1
        // idle, wanted is min(5, 6) = 5 and 4 threads are missing. A limit lowered below running
        // gives a negative number and starts none.
        long missing = wanted - static_cast<long>(s.idleWorkers);
        // The four threads above the limit leave room for operations that wait for their own
        // queue: they give up a slot but still occupy a thread.
        while (missing-- > 0 && static_cast<long>(s.workers.size()) < s.effectiveMax() + 4) {
            // Type-erased so that the thread state names no type of this file: it would be exported.
            s.workers.emplace_back(std::function<void()>([shared = state] { workerLoop(shared); }));
        }
        s.workAvailable.notify_all();
    }

    static void workerLoop(const std::shared_ptr<State>& shared)
    {
        State& s = *shared;
        std::unique_lock lock(s.mutex);
        for (;;) {
            if (s.stopping) {
                return;
            }
            if (s.queued.empty() || s.running >= s.effectiveMax()) {
                ++s.idleWorkers;
                // The wait has no predicate because continue goes back to test stopping, the queue
                // and the limit again, which also covers spurious wakeups.
                s.workAvailable.wait(lock);
                --s.idleWorkers;
                continue;
            }
            auto operation = std::move(s.queued.front());
            s.queued.pop_front();
            ++s.running;
            NSOperationQueue* owner = s.owner;
            lock.unlock();
            t_currentQueue = owner;
            try {
                operation();
            } catch (const std::exception& e) {
                LOG(ERROR) << "Exception escaped an operation of queue \"" << s.name << "\": " << e.what();
            } catch (...) {
                LOG(ERROR) << "Unknown exception escaped an operation of queue \"" << s.name << "\"";
            }
            // Destroys the block's captures while unlocked, as their destructors may call the
            // queue. It must come before t_currentQueue is cleared and running drops: if a capture
            // holds the last reference to the queue, the queue's destructor runs right here and
            // has to recognise its own worker.
            operation = nullptr;
            t_currentQueue = nullptr;
            lock.lock();
            --s.running;
            s.progress.notify_all();
            if (!s.queued.empty()) {
                s.workAvailable.notify_one();
            }
        }
    }
};

NSOperationQueue::NSOperationQueue() : m_impl(std::make_unique<Impl>())
{
    m_impl->state->owner = this;
}

NSOperationQueue* NSOperationQueue::alloc()
{
    return new NSOperationQueue();
}

NSOperationQueue* NSOperationQueue::init()
{
    return this;
}

NSOperationQueue::~NSOperationQueue()
{
    auto& s = *m_impl->state;
    std::deque<std::function<void()>> discarded;
    std::vector<std::thread> workers;
    // When the last reference goes away inside an operation, that operation still counts as
    // running, so the wait below must accept 1 instead of 0 or it would not end.
    const bool onOwnWorker = t_currentQueue == this;
    {
        std::unique_lock lock(s.mutex);
        s.stopping = true;
        // Blocks that have not started are dropped without being run. They are only moved out here
        // and destroyed after the unlock, because their captures may run other code.
        discarded.swap(s.queued);
        s.workAvailable.notify_all();
        s.progress.wait(lock, [&] { return s.running == (onOwnWorker ? 1 : 0); });
        workers.swap(s.workers);
        s.owner = nullptr;
    }
    discarded.clear();
    for (auto& worker : workers) {
        // A thread cannot join itself. The detached worker holds its own share of the state, sees
        // stopping after its operation and returns.
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
}

NSOperationQueue* NSOperationQueue::currentQueue()
{
    return t_currentQueue;
}

void NSOperationQueue::addOperationWithBlock(std::function<void()> block)
{
    if (!block) {
        return;
    }
    std::lock_guard lock(m_impl->state->mutex);
    // Blocks added once destruction has begun, for example by an operation still running, are
    // dropped.
    if (m_impl->state->stopping) {
        return;
    }
    m_impl->state->queued.push_back(std::move(block));
    m_impl->spawnWorkersIfNeeded();
}

void NSOperationQueue::waitUntilAllOperationsAreFinished()
{
    auto& s = *m_impl->state;
    std::unique_lock lock(s.mutex);
    const bool fromOwnOperation = t_currentQueue == this;
    if (fromOwnOperation) {
        // While it waits, the calling operation gives up its slot so that the others can run even
        // on a serial queue; otherwise it would wait for itself.
        --s.running;
        m_impl->spawnWorkersIfNeeded();
    }
    // Blocks added during the wait are waited for too, since the queue must be empty and no slot
    // taken at the same moment.
    s.progress.wait(lock, [&] { return s.queued.empty() && s.running == 0; });
    if (fromOwnOperation) {
        // Takes the slot back, because the worker loop will subtract it when the operation
        // returns.
        ++s.running;
    }
}

void NSOperationQueue::setMaxConcurrentOperationCount(long count)
{
    std::lock_guard lock(m_impl->state->mutex);
    m_impl->state->maxConcurrent = count;
    // A higher limit may let queued blocks start at once. A lower one does not interrupt running
    // operations; workers just take no new block until running falls below it.
    m_impl->spawnWorkersIfNeeded();
}

long NSOperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(m_impl->state->mutex);
    return m_impl->state->maxConcurrent;
}

long NSOperationQueue::operationCount() const
{
    std::lock_guard lock(m_impl->state->mutex);
    return static_cast<long>(m_impl->state->queued.size()) + m_impl->state->running;
}

void NSOperationQueue::setName(const char* name)
{
    std::lock_guard lock(m_impl->state->mutex);
    m_impl->state->name = name ? name : "";
}
