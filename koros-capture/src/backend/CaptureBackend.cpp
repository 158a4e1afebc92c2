/*
 * Loads a capture back end, lets it fill a registry with factories and creates device monitors and
 * capture sessions from one chosen implementation. The constructor does the loading, registering
 * and choosing, so a finished object has a name in m_implName under which both factories were
 * found. CreateMonitor and CreateSession rely on that and call the factories without testing them
 * again. Failures of the loader and standard exceptions from the factories leave as
 * CommandFailure.
 */
#include "backend/CaptureBackend.h"

#include "base/CommandFailure.h"
#include "base/TextEscape.h"

#include <exception>

namespace KorosCapture {

// Text without a newline passes whole, since find then gives npos. The cut comes before the
// escaping, so it looks for the newline in the raw text.
std::string CaptureBackend::FirstLine(const std::string& text)
{
    return EscapeForTerminal(text.substr(0, text.find('\n')));
}

// A function of its own because m_library is built in the constructor's initializer list, outside
// the reach of the try block in the constructor's body.
Koros::BackEndLibrary CaptureBackend::Open(const std::string& pluginPath)
{
    try {
        return Koros::BackEndLibrary(pluginPath);
    } catch (const Koros::BackEndLoadError& error) {
        throw CommandFailure(EscapeForTerminal(error.what()));
    }
}

CaptureBackend::CaptureBackend(const std::string& pluginPath)
    : m_library(Open(pluginPath))
{
    try {
        // A throw from here on destroys the members already built, the registry before the
        // library.
        m_library.RegisterInto(m_registry);
    } catch (const Koros::BackEndLoadError& error) {
        throw CommandFailure(FirstLine(error.what()));
    } catch (const std::exception& error) {
        throw CommandFailure("the capture back end failed to register: " + FirstLine(error.what()));
    } catch (...) {
        // The plugin's code may throw a type that is not a std::exception; there is no text to
        // quote then.
        throw CommandFailure("the capture back end failed to register");
    }
    const std::vector<std::string> names = m_registry.GetImplNames();
    if (names.empty()) {
        throw CommandFailure("the capture back end " + EscapeForTerminal(pluginPath) + " registered nothing");
    }
    for (const std::string& name : names) {
        // The first name with both factories wins: if the first has only a monitor factory and the
        // second has both, the second is taken. Until one is found m_implName stays empty, which
        // the check below relies on.
        if (m_registry.GetDeviceMonitorFactory(name) && m_registry.GetCaptureSessionFactory(name)) {
            m_implName = name;
            break;
        }
    }
    if (m_implName.empty()) {
        throw CommandFailure("the capture back end " + EscapeForTerminal(pluginPath) +
                             " registered no implementation with both a device monitor and a capture session factory");
    }
}

Pellix::SP<Koros::IDeviceMonitor> CaptureBackend::CreateMonitor() const
{
    Pellix::SP<Koros::IDeviceMonitor> monitor;
    try {
        // The monitor is made with a null listener.
        monitor = m_registry.GetDeviceMonitorFactory(m_implName)(Pellix::SP<Koros::IDeviceListener>());
    } catch (const std::exception& error) {
        throw CommandFailure("cannot create the device monitor: " + FirstLine(error.what()));
    }
    // A factory may return null without throwing; the check here lets callers dereference the
    // result.
    if (!monitor) {
        throw CommandFailure("the capture back end gave no device monitor");
    }
    return monitor;
}

Pellix::SP<Koros::ICaptureSession> CaptureBackend::CreateSession(
    const Koros::CaptureSessionInitializer& initializer) const
{
    Pellix::SP<Koros::ICaptureSession> session;
    try {
        session = m_registry.GetCaptureSessionFactory(m_implName)(initializer);
    } catch (const std::exception& error) {
        throw CommandFailure("cannot create the capture session: " + FirstLine(error.what()));
    }
    if (!session) {
        throw CommandFailure("the capture back end gave no capture session");
    }
    return session;
}

} // namespace KorosCapture
