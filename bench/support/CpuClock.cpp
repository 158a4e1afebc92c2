/*
 * Wraps the system's clocks and resource counters as plain integers, with times in nanoseconds, so
 * that callers can subtract two readings taken around a piece of work.
 */
#include "support/CpuClock.h"

#include <Proc/Plane.h>

#include <sys/resource.h>
#include <unistd.h>

#include <ctime>

namespace KorosBench {

namespace {

std::int64_t Read(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t Nanoseconds(const timeval& time)
{
    // Scales both parts: 2 s and 5 us become 2000000000 + 5000 = 2000005000.
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + static_cast<std::int64_t>(time.tv_usec) * 1000;
}

} // namespace

std::int64_t MonotonicNanoseconds()
{
    return Read(CLOCK_MONOTONIC);
}

std::int64_t ThreadCpuNanoseconds()
{
    return Read(CLOCK_THREAD_CPUTIME_ID);
}

std::int64_t ProcessCpuNanoseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Nanoseconds(usage.ru_utime) + Nanoseconds(usage.ru_stime);
}

std::int64_t ThreadMinorFaults()
{
    rusage usage{};
    // RUSAGE_THREAD limits the count to the caller, so both readings of a difference must come
    // from the same thread.
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

std::size_t LastLevelCacheBytes()
{
    const std::size_t bytes = Pellix::Proc::LastLevelCacheBytes();
    return bytes > 0 ? bytes : std::size_t{32} << 20;
}

} // namespace KorosBench
