#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace KorosCapture {

// Pause points of a thread's wait on a condition, for tests that force an interleaving; unset, each
// is a test of an empty function, and only when the thread waits at all.
struct WaitPauses {
    // With the lock held, just before the thread blocks: whatever another thread does under that lock
    // once this has run finds the thread blocked. It must not block or take the lock.
    std::function<void()> beforeBlocking;
    // With the lock released, once the thread woke and before it looks again: others may act between
    // its wake-up and its look, as when it is slow to be scheduled.
    std::function<void()> afterWaking;
};

// Waits on `changed` under `lock` until `ready()` or the deadline; what `ready()` says last.
template<class Ready>
bool WaitPausing(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                 std::chrono::steady_clock::time_point deadline, const WaitPauses& pauses, Ready ready)
{
    while (!ready()) {
        if (pauses.beforeBlocking) {
            pauses.beforeBlocking();
        }
        const bool timedOut = changed.wait_until(lock, deadline) == std::cv_status::timeout;
        if (pauses.afterWaking) {
            lock.unlock();
            pauses.afterWaking();
            lock.lock();
        }
        if (timedOut) {
            return ready();
        }
    }
    return true;
}

} // namespace KorosCapture
