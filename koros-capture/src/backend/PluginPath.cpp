/*
 * Gives the places to look for the plugin, relative to the running program and not to the working
 * directory. The build directory comes first, so its plugin wins over an installed one.
 */
#include "backend/PluginPath.h"

#include <system_error>

#ifndef KOROS_PLUGIN_FILE_NAME
#define KOROS_PLUGIN_FILE_NAME "libKorosAVF.so"
#endif
#ifndef KOROS_PLUGIN_BUILD_DIR
#define KOROS_PLUGIN_BUILD_DIR "../plugin"
#endif
#ifndef KOROS_PLUGIN_INSTALL_DIR
// The build may define these names itself. An absolute directory works too, because the path
// operator / then drops the program's directory.
#define KOROS_PLUGIN_INSTALL_DIR "../lib/koros"
#endif

namespace KorosCapture {

std::vector<std::filesystem::path> DefaultPluginCandidates()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // The working directory stands in when the link cannot be read.
    const std::filesystem::path directory = error ? std::filesystem::current_path() : program.parent_path();
    return {
        (directory / KOROS_PLUGIN_BUILD_DIR / KOROS_PLUGIN_FILE_NAME).lexically_normal(),
        (directory / KOROS_PLUGIN_INSTALL_DIR / KOROS_PLUGIN_FILE_NAME).lexically_normal(),
    };
}

} // namespace KorosCapture
