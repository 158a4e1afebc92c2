#include "SourceModules.h"

#include <dlfcn.h>

#include <algorithm>

namespace KorosPlatform {

namespace {

// Any object of this library: dladdr names the file that holds it.
const char LibraryAnchor = 0;

std::string LibraryFolder()
{
    Dl_info info{};
    if (dladdr(&LibraryAnchor, &info) == 0 || !info.dli_fname) {
        return ".";
    }
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A name from the environment never reaches a path outside the folder.
bool IsModuleName(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

} // namespace

std::string LoadSourceModule(const std::string& name)
{
    if (!IsModuleName(name)) {
        return "\"" + name + "\" is not a device source name (lower-case letters, digits, '_', '-')";
    }
    const std::string path = LibraryFolder() + "/libkoros_" + name + ".so";
    // The handle is never closed: RTLD_NODELETE keeps the library mapped anyway.
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
        const char* error = dlerror();
        return "no device source library could be loaded: " + std::string(error ? error : path);
    }
    return "";
}

} // namespace KorosPlatform
