/*
 * Runs jobs on a set of threads that submit() starts as needed. Workers take jobs from the
 * per-level queues under m_mutex and run them unlocked, so a job may submit others. At exit the
 * pool is parked: workers empty the queues and then end, and parkAtExit joins those that have.
 */
#include "WorkerPool.h"

#include <glog/logging.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace KorosPlatform {

namespace {

constexpr std::size_t MaxThreads = 256;
// How long exit waits for workers busy with a job.
constexpr std::chrono::milliseconds ExitGrace{500};

void RunJob(std::function<void()>& job)
{
    // Jobs catch their own exceptions (the queues log them); this is the last line of defence.
    try {
        job();
    } catch (const std::exception& e) {
        LOG(ERROR) << "Exception escaped a worker job: " << e.what();
    } catch (...) {
        LOG(ERROR) << "Unknown exception escaped a worker job";
    }
    // Destroys the captures here, before workerLoop locks again; a captured object whose
    // destructor submits a job would otherwise block on m_mutex.
    job = nullptr;
}

} // namespace

WorkerPool& WorkerPool::shared()
{
    // Leaked on purpose: global queues are immortal and may be used during static destruction.
    static WorkerPool* pool = [] {
        auto* created = new WorkerPool();
        std::atexit([] { shared().parkAtExit(); });
        return created;
    }();
    return *pool;
}

void WorkerPool::submit(int level, std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    if (m_parked) {
        std::thread([job = std::move(job)]() mutable { RunJob(job); }).detach();
        return;
    }
    // The level is used as an index unchecked and must lie between 0 and LevelCount - 1.
    m_jobs[static_cast<std::size_t>(level)].push_back(std::move(job));
    if (m_idleCount == 0 && m_threadCount < MaxThreads) {
        ++m_threadCount;
        // The new worker waits for the lock held here, then finds the job in the queue.
        m_workers.emplace_back([this] { workerLoop(); });
    } else {
        m_workAvailable.notify_one();
    }
}

void WorkerPool::workerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        std::function<void()> job;
        for (int level = LevelCount - 1; level >= 0 && !job; --level) {
            auto& jobs = m_jobs[static_cast<std::size_t>(level)];
            if (!jobs.empty()) {
                job = std::move(jobs.front());
                jobs.pop_front();
            }
        }
        // Tested only after the search came up empty, so jobs queued before parking still run.
        if (!job && m_parked) {
            --m_threadCount;
            m_ended.push_back(std::this_thread::get_id());
            m_workerEnded.notify_all();
            return;
        }
        if (!job) {
            ++m_idleCount;
            // Needs no condition of its own: after any wakeup, spurious ones included, the loop
            // searches the queues again.
            m_workAvailable.wait(lock);
            --m_idleCount;
            continue;
        }
        lock.unlock();
        RunJob(job);
        lock.lock();
    }
}

void WorkerPool::parkAtExit()
{
    std::vector<std::thread> workers;
    std::vector<std::thread::id> ended;
    {
        std::unique_lock lock(m_mutex);
        m_parked = true;
        m_workAvailable.notify_all();
        m_workerEnded.wait_for(lock, ExitGrace, [this] { return m_threadCount == 0; });
        workers = std::move(m_workers);
        ended = m_ended;
    }
    for (std::thread& worker : workers) {
        // These threads have left their loop, so join() returns almost at once. Joining the others
        // could block exit for as long as their job lasts.
        if (std::find(ended.begin(), ended.end(), worker.get_id()) != ended.end()) {
            worker.join();
        } else {
            worker.detach();
        }
    }
}

} // namespace KorosPlatform
