#include <Time/MonotonicChronometer.h>

#include <ctime>

namespace Pellix::Time {

std::int64_t MonotonicChronometer::GetTime() const
{
    timespec now{};
    // CLOCK_MONOTONIC cannot fail with a valid pointer.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace Pellix::Time
