#pragma once

#include <Pellix/Export.h>

namespace Pellix::Core {

// True only on Mac OS X 10.6, which this platform never is.
PELLIX_API bool IsSnowLeopard();

} // namespace Pellix::Core
