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
class ConversionHelper {
public:
    ConversionHelper();
    ~ConversionHelper();
    ConversionHelper(const ConversionHelper&) = delete;
    ConversionHelper& operator=(const ConversionHelper&) = delete;

    // Runs work(0) on the calling thread and work(1) on the helper thread; returns once both have
    // returned, with what work(1) wrote visible to the caller.
    void runInHalves(const std::function<void(int half)>& work);

private:
    // Runs on the helper thread.
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    const std::function<void(int)>* m_work = nullptr;
    std::uint64_t m_posted = 0;
    std::uint64_t m_finished = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace KorosPlatform
