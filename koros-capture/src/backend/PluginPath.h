#pragma once

#include <filesystem>
#include <vector>

namespace KorosCapture {

// Where the back end is looked for when no --plugin is given, best first: beside the program in the
// build tree, then where an installation puts it relative to the program.
std::vector<std::filesystem::path> DefaultPluginCandidates();

} // namespace KorosCapture
