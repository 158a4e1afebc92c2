#pragma once

#include <cstdint>
#include <limits>

namespace Pellix::Proc {

// What time stamps and durations read before anything was set.
inline constexpr std::int64_t NO_TIMESTAMP = std::numeric_limits<std::int64_t>::min();

} // namespace Pellix::Proc
