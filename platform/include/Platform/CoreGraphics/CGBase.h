#pragma once

#include <cstdint>

using CGFloat = double;
