#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace KorosStress {

// Ends a stress test that does not end by itself: when the budget runs out before the watchdog is
// destroyed, it prints the last step the test reported and aborts the process, so a deadlock shows up
// as a named failure (with the sanitizers' report of the threads) rather than as a killed test.
class Watchdog {
public:
    Watchdog(std::string test, std::chrono::seconds budget);
    ~Watchdog();

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // From any thread: what the test is doing now.
    void step(std::string what);

private:
    // Runs on the watchdog's own thread.
    void watch(std::chrono::steady_clock::time_point deadline);

    const std::string m_test;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::string m_step = "starting";
    std::thread m_thread;
};

} // namespace KorosStress
