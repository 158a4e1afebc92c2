#pragma once

#include <filesystem>

namespace KorosGstTest {

// A GStreamer registry of the test program's own, so that the tests see the same plug-ins on every
// machine whatever else is installed: a fresh folder that links only the plug-ins the tests and the
// GStreamer source use, and a registry file beside it. Construct it before gst_init (it sets
// GStreamer's environment for this process); destruction removes the folder. One per process.
class PrivateRegistry {
public:
    PrivateRegistry();
    ~PrivateRegistry();
    PrivateRegistry(const PrivateRegistry&) = delete;
    PrivateRegistry& operator=(const PrivateRegistry&) = delete;

    // The folder GStreamer loads plug-ins from; empty when no PrivateRegistry exists.
    static const std::filesystem::path& plugInFolder();

private:
    std::filesystem::path m_root;
};

} // namespace KorosGstTest
