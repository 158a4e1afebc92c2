/*
 * Runs a thread that sleeps until the destructor reports the end of the test or the budget runs
 * out, and in the latter case names the last step and aborts the process.
 */
#include "support/Watchdog.h"

#include <cstdlib>
#include <iostream>
#include <utility>

namespace KorosStress {

Watchdog::Watchdog(std::string test, std::chrono::seconds budget)
    : m_test(std::move(test))
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    m_thread = std::thread([this, deadline] { watch(deadline); });
}

Watchdog::~Watchdog()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so the change cannot slip between the watcher's test and its sleep.
        m_done = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void Watchdog::step(std::string what)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_step = std::move(what);
}

void Watchdog::watch(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_wake.wait_until(lock, deadline, [this] { return m_done; })) {
        return;
    }
    // The wait returns with the mutex held again, so step cannot change m_step during the print.
    std::cerr << "watchdog " << m_test << ": did not end within its budget; last step: " << m_step << std::endl;
    std::abort();
}

} // namespace KorosStress
