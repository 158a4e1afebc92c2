#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

namespace KorosTest {

// A one-shot event that other threads wait for, with a bound.
class Signal {
public:
    void raise()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_raised = true;
        m_changed.notify_all();
    }
    // False when the wait gave up.
    bool wait() const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_raised; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_raised = false;
};

// A deadlock cannot be undone from inside the process: when the scenario has not ended in time, the
// test program stops with a message instead of hanging until ctest's timeout.
inline void FinishOrStop(std::future<void>& scenario, const char* what)
{
    if (scenario.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: %s did not finish\n", what);
        std::fflush(stderr);
        std::_Exit(3);
    }
    scenario.get();
}

} // namespace KorosTest
