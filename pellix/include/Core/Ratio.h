/*
 * Holds a fraction compared field by field, so 1/2 and 2/4 differ.
 */
#pragma once

#include <cstdint>

namespace Pellix::Core {

struct Ratio {
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;

    bool operator==(const Ratio&) const = default;
};

} // namespace Pellix::Core
