#pragma once

#include "base/CommonOptions.h"

#include <string>

namespace KorosCapture {

// What `--version` prints: the program's version and build, the libraries it runs with (as loaded, which
// may differ from those it was built against) and the back end it would load.
std::string VersionText(const CommonOptions& options);

} // namespace KorosCapture
