#pragma once

#include "base/CommonOptions.h"

#include <ostream>

namespace KorosCapture {

// `devices`: the back end's devices as a table or, with --json, an array.
int RunDevicesCommand(const CommonOptions& options, std::ostream& out);

} // namespace KorosCapture
