#pragma once

#include <filesystem>
#include <vector>

namespace KorosCapture {

// Where the back end is looked for when no --plugin is given, best first: beside the program in the
// build tree, then where an installation puts it relative to the program.
std::vector<std::filesystem::path> DefaultPluginCandidates();

// The first candidate that exists, or the first candidate when none does (so the loader names it).
std::filesystem::path DefaultPluginPath();

} // namespace KorosCapture
