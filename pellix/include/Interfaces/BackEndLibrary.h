#pragma once

#include <Interfaces/ICaptureRegistry.h>
#include <Interfaces/Registrator.h>
#include <Pellix/Export.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Koros {

// Why a back-end library could not be opened or registered; the message names the file and carries the
// loader's text. A RegistratorFailed error nests what the Registrator threw (std::rethrow_if_nested).
class PELLIX_API BackEndLoadError : public std::runtime_error {
public:
    enum class Kind {
        MissingFile,        // nothing at the path
        LoaderFailed,       // the dynamic loader refused it (not a library, missing dependency, ...)
        MissingRegistrator, // loaded, but it exports no REGISTRATOR_SYMBOL_NAME
        RegistratorFailed   // its Registrator threw
    };

    BackEndLoadError(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}

    Kind GetKind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// A back-end library opened the way a host opens it, owning the one handle it opened. The library stays
// mapped after the handle is closed (RTLD_NODELETE): the platform it brings in keeps worker threads and
// queues that may release its objects after the host dropped its last handle, and unmapping their code
// under them would crash the process. Destroying this object while devices, settings or sessions made
// through the library are alive is therefore safe. Not copyable; any thread.
class PELLIX_API BackEndLibrary {
public:
    // Opens the library at `path` and resolves its Registrator; raises BackEndLoadError. A path without a
    // slash is searched for the way the dynamic loader searches.
    explicit BackEndLibrary(std::string path);
    ~BackEndLibrary();

    BackEndLibrary(const BackEndLibrary&) = delete;
    BackEndLibrary& operator=(const BackEndLibrary&) = delete;

    // Opens the back end called `name` ("KorosAVF") in ModuleFolder(): lib<name>.so.
    static BackEndLibrary Named(std::string_view name);

    // Where the installed back ends are: the folder "koros" beside the libpellix this process loaded.
    static std::filesystem::path ModuleFolder();

    // Calls the library's Registrator with `registry` on the calling thread; raises BackEndLoadError
    // (RegistratorFailed) when it throws. The factories it registers are the library's code: they stay
    // valid because the library stays mapped.
    void RegisterInto(ICaptureRegistry& registry) const;

    const std::string& GetPath() const noexcept { return m_path; }

private:
    std::string m_path;
    void* m_handle = nullptr;
    RegistratorFunction m_registrator = nullptr;
};

} // namespace Koros
