#pragma once

#include <Exception.h>

namespace Pellix::Core {

class CoreException : public virtual Pellix::Exception {
};

} // namespace Pellix::Core
