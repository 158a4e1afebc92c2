/*
 * Declares the exported string constant that identifies one Proc implementation by name.
 */
#pragma once

#include <Pellix/Export.h>

#include <string>

namespace Pellix::Proc::ImplNames {

extern PELLIX_API const std::string AV_FOUNDATION;

} // namespace Pellix::Proc::ImplNames
