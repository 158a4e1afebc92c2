#pragma once

#include "base/CommonOptions.h"

#include <ostream>
#include <string>

namespace KorosCapture {

// `settings DEVICE`: one device's settings with the indexes DEVICE:INDEX refers to.
int RunSettingsCommand(const CommonOptions& options, const std::string& deviceId, std::ostream& out);

} // namespace KorosCapture
