/*
 * Common catchable base for Core errors; virtual inheritance keeps one shared Exception subobject.
 */
#pragma once

#include <Exception.h>
#include <Pellix/Export.h>

namespace Pellix::Core {

class PELLIX_API CoreException : public virtual Pellix::Exception {
};

} // namespace Pellix::Core
