#include "PrivateRegistry.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace KorosGstTest {

namespace {

// By file name: coreelements (capsfilter, queue), app (appsrc, appsink), videotestsrc and audiotestsrc
// (the test devices), videoconvertscale (videoconvert; its own plug-in "videoconvert" before GStreamer
// 1.22), audioconvert, jpeg (jpegenc, jpegdec). One that is not installed is left out and the tests
// that need it skip.
constexpr const char* PlugIns[] = {"coreelements", "app",          "videotestsrc", "audiotestsrc",
                                   "videoconvertscale", "videoconvert", "audioconvert", "jpeg"};

std::filesystem::path g_plugInFolder;

void Set(const char* name, const std::filesystem::path& value)
{
    if (setenv(name, value.c_str(), 1) != 0) {
        throw std::system_error(errno, std::generic_category(), name);
    }
}

} // namespace

PrivateRegistry::PrivateRegistry()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "koros-gst-tests-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    m_root = pattern;
    const std::filesystem::path folder = m_root / "plugins";
    std::filesystem::create_directory(folder);
    for (const char* name : PlugIns) {
        const std::filesystem::path installed =
            std::filesystem::path(KOROS_GST_PLUGIN_DIR) / (std::string("libgst") + name + ".so");
        if (std::filesystem::exists(installed)) {
            std::filesystem::create_symlink(installed, folder / installed.filename());
        }
    }
    // The versioned names take precedence over the plain ones, so they must not linger from the caller.
    for (const char* name : {"GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH_1_0",
                             "GST_REGISTRY_1_0"}) {
        unsetenv(name);
    }
    Set("GST_PLUGIN_SYSTEM_PATH", folder);
    Set("GST_REGISTRY", m_root / "registry.bin");
    // Scanned in this process: no helper program to find, and the scan loads nothing the tests would not.
    Set("GST_REGISTRY_FORK", "no");
    g_plugInFolder = folder;
}

PrivateRegistry::~PrivateRegistry()
{
    g_plugInFolder.clear();
    // Loaded plug-ins stay mapped; only the names go.
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

const std::filesystem::path& PrivateRegistry::plugInFolder()
{
    return g_plugInFolder;
}

} // namespace KorosGstTest
