#pragma once

#include <cstdint>

namespace KorosStress {

// The process's resident set size in bytes, from /proc/self/statm; 0 when it cannot be read.
std::int64_t ResidentBytes();

} // namespace KorosStress
