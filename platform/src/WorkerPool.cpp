#include "WorkerPool.h"

#include <glog/logging.h>

#include <thread>

namespace KorosPlatform {

namespace {

constexpr std::size_t MaxThreads = 256;

} // namespace

WorkerPool& WorkerPool::shared()
{
    // Leaked on purpose: global queues are immortal and may be used during static destruction.
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

void WorkerPool::submit(int level, std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    m_jobs[static_cast<std::size_t>(level)].push_back(std::move(job));
    if (m_idleCount == 0 && m_threadCount < MaxThreads) {
        ++m_threadCount;
        std::thread([this] { workerLoop(); }).detach();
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
        if (!job) {
            ++m_idleCount;
            m_workAvailable.wait(lock);
            --m_idleCount;
            continue;
        }
        lock.unlock();
        // Jobs catch their own exceptions (the queues log them); this is the last line of defence.
        try {
            job();
        } catch (const std::exception& e) {
            LOG(ERROR) << "Exception escaped a worker job: " << e.what();
        } catch (...) {
            LOG(ERROR) << "Unknown exception escaped a worker job";
        }
        job = nullptr;
        lock.lock();
    }
}

} // namespace KorosPlatform
