#pragma once

#include <chrono>
#include <functional>

namespace KorosStress {

// Polls `condition` until it holds. The timeout only turns a broken build into a failure instead of a
// hang; nothing depends on how long anything takes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace KorosStress
