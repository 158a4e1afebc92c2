#pragma once

#include <string>

namespace KorosPlatform {

// The process's one GStreamer library: initialised once, never deinitialised (other users of
// the library in the process may still need it).
class GstRuntime {
public:
    // True once GStreamer is usable; the first failure is logged.
    static bool initialize();

    // Whether the element factory exists. A missing one is logged once, naming the element and
    // the package that provides it.
    static bool hasElement(const char* factoryName);

    // The package that ships an element we use, for the log line.
    static std::string packageOf(const std::string& factoryName);
};

} // namespace KorosPlatform
