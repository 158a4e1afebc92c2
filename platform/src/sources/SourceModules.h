#pragma once

#include <string>

namespace KorosPlatform {

// Loads the library of a device source the process does not hold yet: libkoros_<name>.so in the folder
// of the platform library. Its source registers itself while it loads; the library stays loaded until
// the process exits, since its source does. Empty when it loaded, else why not. Any thread.
std::string LoadSourceModule(const std::string& name);

} // namespace KorosPlatform
