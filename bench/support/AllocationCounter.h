#pragma once

#include <cstdint>

namespace KorosBench {

// Calls of the global operator new (every form) made so far by the whole process. Only programs that
// link support/AllocationCounter.cpp count; it replaces the global operator new and delete.
std::int64_t AllocationCount();

} // namespace KorosBench
