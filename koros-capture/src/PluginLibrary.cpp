/*
 * Loads a shared library and looks up its entry, turning loader failures into CommandFailure.
 * dlerror keeps its text until it is read, so a clearing read precedes each lookup and the message
 * belongs to the call that failed.
 */
#include "PluginLibrary.h"

#include "CommandFailure.h"
#include "TextEscape.h"

#include <dlfcn.h>

namespace KorosCapture {

namespace {

std::string LoaderMessage()
{
    const char* const message = dlerror();
    return message != nullptr ? EscapeForTerminal(message) : "unknown loader error";
}

} // namespace

PluginLibrary::PluginLibrary(std::string path)
    : m_path(std::move(path))
{
    dlerror();
    // RTLD_NOW resolves functions here, so a missing one fails the load and not a later call.
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (m_handle == nullptr) {
        throw CommandFailure("cannot load the capture back end: " + LoaderMessage());
    }
}

PluginLibrary::~PluginLibrary()
{
    dlclose(m_handle);
}

Koros::RegistratorFunction PluginLibrary::FindRegistrator() const
{
    dlerror();
    void* const symbol = dlsym(m_handle, Koros::REGISTRATOR_SYMBOL_NAME);
    if (symbol == nullptr) {
        throw CommandFailure("the capture back end " + EscapeForTerminal(m_path) + " has no " +
                             Koros::REGISTRATOR_SYMBOL_NAME + " entry: " + LoaderMessage());
    }
    return reinterpret_cast<Koros::RegistratorFunction>(symbol);
}

} // namespace KorosCapture
