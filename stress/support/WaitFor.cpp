/*
 * Tests the condition, sleeps 200 microseconds and repeats until it holds or the deadline has
 * passed.
 */
#include "support/WaitFor.h"

#include <thread>

namespace KorosStress {

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // One last test, as the condition may have come true since the loop looked.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace KorosStress
