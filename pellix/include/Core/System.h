#pragma once

namespace Pellix::Core {

// True only on Mac OS X 10.6, which this platform never is.
bool IsSnowLeopard();

} // namespace Pellix::Core
