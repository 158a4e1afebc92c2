#pragma once

#include <cstddef>
#include <cstdint>

namespace KorosBench {

// Readings for counters beside the benchmark's own timing.
std::int64_t MonotonicNanoseconds();
std::int64_t ThreadCpuNanoseconds();
// User and system time of the whole process.
std::int64_t ProcessCpuNanoseconds();
// Minor page faults taken so far by the calling thread.
std::int64_t ThreadMinorFaults();
// Size of the last-level cache, or 32 MiB where the system does not tell.
std::size_t LastLevelCacheBytes();

} // namespace KorosBench
