#pragma once

#include "base/CommonOptions.h"

#include <filesystem>

namespace KorosCapture {

// `recover DIR`: turns what a killed recording left in DIR (capture.mkv.part, events.csv.part,
// summary.json.part) into whole files under their final names.
int RunRecoverCommand(const CommonOptions& options, const std::filesystem::path& directory);

} // namespace KorosCapture
