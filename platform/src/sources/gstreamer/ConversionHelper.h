#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace KorosPlatform {

// A thread of its own that runs the second half of a piece of work while the caller runs the first:
// a frame converts in about half the time, at the same processor cost. Owns the thread (joined by the
// destructor). One caller at a time.
//
// The hand-off holds whichever way the two threads meet: the helper's half may end before the caller's
// (the caller then finds it done and does not wait) or after it (the caller waits until the helper
// reports, however late the helper was to wake for the work). The destructor's stop may come while the
// helper waits for work or before it ever looked for any: the helper checks for a stop before each wait,
// so the notification cannot be lost. A stop cannot come while the helper runs its half, since the caller
// does not return before it.
class ConversionHelper {
public:
    // Pause points for tests that force an interleaving; unset, each is a test of an empty function.
    struct Pauses {
        // On the helper thread as it starts, before it first looks for work or a stop.
        std::function<void()> helperStarting;
        // On the destroying thread, once the stop was requested and before it waits for the helper.
        std::function<void()> stopRequested;
    };

    explicit ConversionHelper(Pauses pauses = {});
    ~ConversionHelper();
    ConversionHelper(const ConversionHelper&) = delete;
    ConversionHelper& operator=(const ConversionHelper&) = delete;

    // Runs work(0) on the calling thread and work(1) on the helper thread; returns once both have
    // returned, with what work(1) wrote visible to the caller. Neither half may throw: the caller must not
    // leave while the helper still runs its half of `work`.
    void runInHalves(const std::function<void(int half)>& work) noexcept;

private:
    // Runs on the helper thread.
    void loop();

    const Pauses m_pauses;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    const std::function<void(int)>* m_work = nullptr;
    std::uint64_t m_posted = 0;
    std::uint64_t m_finished = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace KorosPlatform
