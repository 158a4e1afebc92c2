#pragma once

#include <Interfaces/Registrator.h>

#include <string>

namespace KorosCapture {

// A back-end library loaded with dlopen, owning the one handle it opened. The library stays mapped
// after the handle is closed (RTLD_NODELETE): the platform it brings in keeps worker threads and
// queues that may outlive the last object the host released, and unmapping their code under them would
// crash the process at exit.
class PluginLibrary {
public:
    // Raises CommandFailure with the loader's message.
    explicit PluginLibrary(std::string path);
    ~PluginLibrary();

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // The exported entry; raises CommandFailure when the library has none.
    Koros::RegistratorFunction FindRegistrator() const;
    const std::string& Path() const noexcept { return m_path; }

private:
    std::string m_path;
    void* m_handle = nullptr;
};

} // namespace KorosCapture
