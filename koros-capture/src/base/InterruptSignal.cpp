/*
 * Keeps the first signal's number in one process-wide atomic that the handler sets and the
 * accessors read. Because the flag is shared, constructing a second object would clear what an
 * earlier one has seen.
 */
#include "base/InterruptSignal.h"

#include <atomic>

namespace KorosCapture {

namespace {

// Written by the signal handler, which may run on any thread of the process.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be safe in a signal handler");

extern "C" void OnInterruptSignal(int number)
{
    int expected = 0;
    // Stores only while the flag is 0: a SIGTERM after a SIGINT leaves SIGINT's number in place.
    g_signal.compare_exchange_strong(expected, number);
}

} // namespace

InterruptSignal::InterruptSignal()
{
    // Cleared before the handlers go in, so a signal they catch is not wiped.
    g_signal.store(0);
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &m_previousInterrupt);
    sigaction(SIGTERM, &action, &m_previousTerminate);
    sigaction(SIGHUP, &action, &m_previousHangUp);
}

InterruptSignal::~InterruptSignal()
{
    sigaction(SIGINT, &m_previousInterrupt, nullptr);
    sigaction(SIGTERM, &m_previousTerminate, nullptr);
    sigaction(SIGHUP, &m_previousHangUp, nullptr);
}

bool InterruptSignal::Raised() const noexcept
{
    return g_signal.load() != 0;
}

int InterruptSignal::Number() const noexcept
{
    return g_signal.load();
}

} // namespace KorosCapture
