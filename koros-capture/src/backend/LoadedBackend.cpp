/*
 * Brings a back end up in one step: finds the plugin file, loads it, creates the monitor and, if
 * asked, lists the devices into a catalog. Each member is built from the one before it, so their
 * declaration order must stay as it is.
 */
#include "backend/LoadedBackend.h"

#include "backend/PluginPath.h"
#include "base/ProgramLog.h"
#include "base/CommandFailure.h"
#include "base/TextEscape.h"

#include <system_error>

namespace KorosCapture {

std::string LoadedBackend::ResolvePluginPath(const CommonOptions& options)
{
    if (options.plugin) {
        // Not checked for existence; a wrong path shows up when the library is loaded.
        return *options.plugin;
    }
    const std::vector<std::filesystem::path> candidates = DefaultPluginCandidates();
    std::string tried;
    for (const std::filesystem::path& candidate : candidates) {
        std::error_code error;
        // This overload reports trouble through the error code instead of throwing, so a path that
        // cannot be examined counts as missing and the next one is tried.
        if (std::filesystem::exists(candidate, error)) {
            return candidate.string();
        }
        tried += (tried.empty() ? "" : " or ") + EscapeForTerminal(candidate.string());
    }
    throw CommandFailure("no capture back end found at " + tried + "; build it or pass --plugin PATH");
}

LoadedBackend::LoadedBackend(const CommonOptions& options, bool listDevices)
    : m_backend(ResolvePluginPath(options))
    , m_monitor(m_backend.CreateMonitor())
    , m_catalog(std::make_unique<DeviceCatalog>(listDevices ? DeviceCatalog::FromMonitor(*m_monitor)
                                                            : DeviceCatalog({})))
{
    // Read after the catalog is built, so errors logged during listing are included. They are
    // attached only when no device was found; the log may be null.
    if (listDevices && m_catalog->Devices().empty() && options.log != nullptr) {
        std::string problems;
        for (const std::string& error : options.log->Errors()) {
            problems += (problems.empty() ? "" : "; ") + error;
        }
        m_catalog->SetSourceProblems(std::move(problems));
    }
}

LoadedBackend::~LoadedBackend()
{
    // The catalog holds device and setting handles, so it goes first; m_backend follows the
    // monitor once this body ends.
    m_catalog.reset();
    m_monitor.reset();
}

} // namespace KorosCapture
