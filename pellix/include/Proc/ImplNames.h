#pragma once

#include <string>

namespace Pellix::Proc::ImplNames {

extern const std::string AV_FOUNDATION;

} // namespace Pellix::Proc::ImplNames
