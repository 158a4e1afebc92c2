#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace KorosPlatform {

// The threads behind the global dispatch queues. Jobs of a higher priority level start first. It
// grows when every worker is busy (a job may block waiting for another job), up to a cap. It is never
// destroyed (global queues may be used during static destruction), but at exit its workers finish the
// jobs queued, end and are joined, so that none of them is left running while the process winds down;
// a worker still busy after a short grace is left to itself. Jobs submitted after that run on a thread
// of their own.
class WorkerPool {
public:
    static constexpr int LevelCount = 4; // background, low, default, high

    static WorkerPool& shared();

    void submit(int level, std::function<void()> job);

private:
    WorkerPool() = default;
    void workerLoop();
    // Runs on the thread that calls exit.
    void parkAtExit();

    std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::condition_variable m_workerEnded;
    std::array<std::deque<std::function<void()>>, LevelCount> m_jobs;
    std::size_t m_threadCount = 0;
    std::size_t m_idleCount = 0;
    bool m_parked = false;
    // Every worker started; those in m_ended have left their loop and can be joined at once.
    std::vector<std::thread> m_workers;
    std::vector<std::thread::id> m_ended;
};

} // namespace KorosPlatform
