#pragma once

#include <string>

// Sanitizer builds run several times slower (the thread sanitizer most of all on large copies); they
// run a smaller workload so that every test still ends by itself well within its minute. The build
// says which sanitizer it uses: 0 none, 1 address and undefined behaviour, 2 thread.
#ifndef KOROS_STRESS_SANITIZER
#define KOROS_STRESS_SANITIZER 0
#endif

namespace KorosStress {

// The workload for this build: the full one, or the share a sanitizer build runs. The figures line
// states the counts actually run.
constexpr int PerBuild(int plain, int address, int thread)
{
    return KOROS_STRESS_SANITIZER == 2 ? thread : (KOROS_STRESS_SANITIZER == 1 ? address : plain);
}

inline std::string BuildFlavour()
{
    return KOROS_STRESS_SANITIZER == 2 ? "tsan" : (KOROS_STRESS_SANITIZER == 1 ? "asan" : "plain");
}

} // namespace KorosStress
