/*
 * Loads a capture back end as a shared library and lets it add its factories to a registry. The
 * constructor opens the library and resolves its entry point, so an object that exists has a
 * usable m_registrator; RegisterInto() then calls it. Named() derives the path from the folder
 * libpellix itself was loaded from. Failures surface as BackEndLoadError, whose kind tells a
 * missing file, a loader error, a missing entry and a failed registration apart.
 */
#include <Interfaces/BackEndLibrary.h>

#include "BackEndLogRouting.h"

#include <dlfcn.h>

#include <exception>
#include <filesystem>
#include <system_error>

namespace Koros {

namespace {

std::string LoaderMessage()
{
    const char* const message = dlerror();
    return message != nullptr ? message : "unknown loader error";
}

// Only its address matters: dladdr finds the library that holds it.
const char g_pellixAnchor = 0;

} // namespace

BackEndLibrary::BackEndLibrary(std::string path)
    : m_path(std::move(path))
{
    std::error_code error;
    // Only a path with a slash names a definite file; a bare name is left to the loader's own
    // search.
    if (m_path.find('/') != std::string::npos && !std::filesystem::exists(m_path, error)) {
        throw BackEndLoadError(BackEndLoadError::Kind::MissingFile,
                               "cannot load the capture back end: " + m_path + ": No such file");
    }
    // Before the library's static initialisers can log.
    BackEndLog::RouteGlog();
    // Clears any older error, so that LoaderMessage() reports this call's failure.
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here and not at a first call during capture.
    // RTLD_NODELETE keeps the code mapped after dlclose, so factories already registered do not
    // point into unmapped memory.
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (m_handle == nullptr) {
        throw BackEndLoadError(BackEndLoadError::Kind::LoaderFailed,
                               "cannot load the capture back end: " + LoaderMessage());
    }
    dlerror();
    void* const symbol = dlsym(m_handle, REGISTRATOR_SYMBOL_NAME);
    if (symbol == nullptr) {
        // The text is built before dlclose, which may replace the pending loader message.
        const std::string message = "the capture back end " + m_path + " has no " + REGISTRATOR_SYMBOL_NAME +
                                    " entry: " + LoaderMessage();
        dlclose(m_handle);
        throw BackEndLoadError(BackEndLoadError::Kind::MissingRegistrator, message);
    }
    m_registrator = reinterpret_cast<RegistratorFunction>(symbol);
}

BackEndLibrary::~BackEndLibrary()
{
    dlclose(m_handle);
}

BackEndLibrary BackEndLibrary::Named(std::string_view name)
{
    // For the name "x" this gives koros/libx.so beside libpellix.
    return BackEndLibrary((ModuleFolder() / ("lib" + std::string(name) + ".so")).string());
}

std::filesystem::path BackEndLibrary::ModuleFolder()
{
    Dl_info info{};
    if (dladdr(&g_pellixAnchor, &info) == 0 || info.dli_fname == nullptr) {
        throw BackEndLoadError(BackEndLoadError::Kind::LoaderFailed,
                               "cannot find where libpellix was loaded from: " + LoaderMessage());
    }
    std::error_code error;
    // Resolves symbolic links, so the koros folder is sought beside the real library file. If that
    // fails, the path the loader reported is used.
    const std::filesystem::path library = std::filesystem::canonical(info.dli_fname, error);
    return (error ? std::filesystem::path(info.dli_fname) : library).parent_path() / "koros";
}

void BackEndLibrary::RegisterInto(ICaptureRegistry& registry) const
{
    const std::string failure = "the capture back end " + m_path + " failed to register";
    try {
        m_registrator(&registry);
    } catch (const std::exception& error) {
        // The original exception stays nested inside, so a caller can still unwrap its type.
        std::throw_with_nested(BackEndLoadError(BackEndLoadError::Kind::RegistratorFailed,
                                                failure + ": " + error.what()));
    } catch (...) {
        std::throw_with_nested(BackEndLoadError(BackEndLoadError::Kind::RegistratorFailed, failure));
    }
}

} // namespace Koros
