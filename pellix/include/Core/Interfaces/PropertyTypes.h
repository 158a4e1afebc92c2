#pragma once

#include <cstdint>

namespace Pellix {

// Unscoped so that diagnostic information prints the value as its integer.
enum PropertyTypes : std::int32_t {
    PROPERTY_NONE = 0,
    PROPERTY_INT64 = 1,
    PROPERTY_DOUBLE = 2,
    PROPERTY_STRING = 3,
    PROPERTY_RATIO = 4,
    PROPERTY_BOOL = 5,
    PROPERTY_NODE = 6, // holds named children, no value
};

} // namespace Pellix
