#include <Interfaces/BackEndLibrary.h>

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace Koros {

namespace {

std::string LoaderMessage()
{
    const char* const message = dlerror();
    return message != nullptr ? message : "unknown loader error";
}

} // namespace

BackEndLibrary::BackEndLibrary(std::string path)
    : m_path(std::move(path))
{
    std::error_code error;
    if (m_path.find('/') != std::string::npos && !std::filesystem::exists(m_path, error)) {
        throw BackEndLoadError(BackEndLoadError::Kind::MissingFile,
                               "cannot load the capture back end: " + m_path + ": No such file");
    }
    dlerror();
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (m_handle == nullptr) {
        throw BackEndLoadError(BackEndLoadError::Kind::LoaderFailed,
                               "cannot load the capture back end: " + LoaderMessage());
    }
    dlerror();
    void* const symbol = dlsym(m_handle, REGISTRATOR_SYMBOL_NAME);
    if (symbol == nullptr) {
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

void BackEndLibrary::RegisterInto(ICaptureRegistry& registry) const
{
    m_registrator(&registry);
}

} // namespace Koros
