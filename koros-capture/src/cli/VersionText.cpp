/*
 * Assembles the version text from values fixed at compile time and values asked for at run time.
 * The compiler, CLI11, libavformat, libavcodec and libswscale come from macros, while the
 * libavutil and GLib numbers are read when the function runs. The back end is named by its
 * resolved path.
 */
#include "cli/VersionText.h"

#include "backend/LoadedBackend.h"
#include "base/AvutilLibrary.h"

#include <CLI/Version.hpp>
#include <glib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <exception>

namespace KorosCapture {

namespace {

// Unpacks FFmpeg's single-integer version, which holds major, minor and micro as major << 16 |
// minor << 8 | micro: 3933028 becomes "60.3.100".
std::string LibraryVersion(const char* name, unsigned version)
{
    return std::string(name) + " " + std::to_string(AV_VERSION_MAJOR(version)) + "." +
           std::to_string(AV_VERSION_MINOR(version)) + "." + std::to_string(AV_VERSION_MICRO(version));
}

} // namespace

std::string VersionText(const CommonOptions& options)
{
    std::string backEnd;
    try {
        backEnd = LoadedBackend::ResolvePluginPath(options);
    } catch (const std::exception& error) {
        // The reason takes the place of the path, so the version text is still complete when no
        // back end can be resolved.
        backEnd = error.what();
    }
    const AvutilLibrary& avutil = AvutilLibrary::Get();
    // The language standard is cut out of __cplusplus: 201703 / 100 is 2017, and 2017 % 100 gives
    // 17.
    return std::string("koros-capture ") + KOROS_VERSION + " (" + KOROS_BUILD_TYPE + " build, " +
#if defined(__clang__)
           "Clang " __clang_version__
#else
           "GCC " __VERSION__
#endif
           + ", C++" + std::to_string(__cplusplus / 100 % 100) + ")\n" + "FFmpeg " + avutil.versionInfo() + ": " +
           // The codec libraries as built: only the recording module loads them.
           LibraryVersion("libavformat", LIBAVFORMAT_VERSION_INT) + ", " +
           LibraryVersion("libavcodec", LIBAVCODEC_VERSION_INT) + ", " + LibraryVersion("libavutil", avutil.version()) +
           ", " + LibraryVersion("libswscale", LIBSWSCALE_VERSION_INT) +
           "\nGLib " + std::to_string(glib_major_version) + "." + std::to_string(glib_minor_version) + "." +
           std::to_string(glib_micro_version) + ", CLI11 " CLI11_VERSION "\nback end: " + backEnd;
}

} // namespace KorosCapture
