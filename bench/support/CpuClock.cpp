#include "support/CpuClock.h"

#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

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
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// sysfs describes the cache this processor shares (sysconf's figure can be a whole package's, or a
// hypervisor's invention): the highest level listed for cpu0, in the kernel's "32768K" form.
std::size_t LastLevelCacheBytes()
{
    std::size_t bytes = 0;
    int highest = 0;
    for (int index = 0;; ++index) {
        const std::string folder = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        std::ifstream levelFile(folder + "level");
        std::ifstream sizeFile(folder + "size");
        int level = 0;
        std::size_t size = 0;
        std::string unit;
        if (!(levelFile >> level) || !(sizeFile >> size)) {
            break;
        }
        sizeFile >> unit;
        const std::size_t scale = unit == "K" ? std::size_t{1} << 10 : unit == "M" ? std::size_t{1} << 20 : 1;
        if (level > highest) {
            highest = level;
            bytes = size * scale;
        }
    }
    return bytes > 0 ? bytes : std::size_t{32} << 20;
}

} // namespace KorosBench
