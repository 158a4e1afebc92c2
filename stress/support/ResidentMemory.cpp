/*
 * Reads the resident page count from the process's statm entry and converts it to bytes.
 */
#include "support/ResidentMemory.h"

#include <unistd.h>

#include <fstream>

namespace KorosStress {

std::int64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t sizePages = 0;
    std::int64_t residentPages = 0;
    // The total size comes first and is read only to reach the resident count.
    if (!(statm >> sizePages >> residentPages)) {
        return 0;
    }
    // For example, 1000 pages of 4096 bytes give 4096000.
    return residentPages * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
}

} // namespace KorosStress
