#pragma once

#include <csignal>

namespace KorosCapture {

// While it lives, SIGINT, SIGTERM and SIGHUP (a closed terminal or a dropped SSH connection) only raise a
// flag that the main loop polls, so that they end a command through its normal stop path. The previous
// handlers are restored on destruction.
class InterruptSignal {
public:
    InterruptSignal();
    ~InterruptSignal();

    InterruptSignal(const InterruptSignal&) = delete;
    InterruptSignal& operator=(const InterruptSignal&) = delete;

    bool Raised() const noexcept;
    // The number of the signal that came first; 0 before any.
    int Number() const noexcept;

private:
    struct sigaction m_previousInterrupt {};
    struct sigaction m_previousTerminate {};
    struct sigaction m_previousHangUp {};
};

} // namespace KorosCapture
