#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace KorosPlatform {

// The threads behind the global dispatch queues. Jobs of a higher priority level start first. It
// grows when every worker is busy (a job may block waiting for another job), up to a cap, and is
// never destroyed: its detached workers may still be running when the process exits.
class WorkerPool {
public:
    static constexpr int LevelCount = 4; // background, low, default, high

    static WorkerPool& shared();

    void submit(int level, std::function<void()> job);

private:
    WorkerPool() = default;
    void workerLoop();

    std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::array<std::deque<std::function<void()>>, LevelCount> m_jobs;
    std::size_t m_threadCount = 0;
    std::size_t m_idleCount = 0;
};

} // namespace KorosPlatform
