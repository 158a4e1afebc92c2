#pragma once

#include <algorithm>
#include <string>

// Sanitizer builds run several times slower; they run a share of each workload so that every test
// still ends by itself well within its minute. The build sets both values.
#ifndef KOROS_STRESS_SCALE_PERCENT
#define KOROS_STRESS_SCALE_PERCENT 100
#endif
#ifndef KOROS_STRESS_FLAVOUR
#define KOROS_STRESS_FLAVOUR "plain"
#endif

namespace KorosStress {

inline constexpr int SCALE_PERCENT = KOROS_STRESS_SCALE_PERCENT;

// The share of `full` this build runs, never less than `floor`.
inline int Scaled(int full, int floor = 1)
{
    return std::max(floor, full * SCALE_PERCENT / 100);
}

inline std::string BuildFlavour()
{
    return KOROS_STRESS_FLAVOUR;
}

} // namespace KorosStress
