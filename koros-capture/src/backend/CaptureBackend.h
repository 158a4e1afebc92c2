#pragma once

#include <Interfaces/BackEndLibrary.h>
#include <Interfaces/CaptureRegistry.h>
#include <Interfaces/CaptureSessionInitializer.h>
#include <Interfaces/ICaptureSession.h>
#include <Interfaces/IDeviceMonitor.h>

#include <string>

namespace KorosCapture {

// A loaded back end and the host registry it registered with. Every object made through it must be
// released before it is destroyed: the registry's factories are the back end's code.
class CaptureBackend {
public:
    // Loads the library, calls its Registrator with the registry and picks the implementation that
    // registered both factories. Raises CommandFailure.
    explicit CaptureBackend(const std::string& pluginPath);

    CaptureBackend(const CaptureBackend&) = delete;
    CaptureBackend& operator=(const CaptureBackend&) = delete;

    // Raise CommandFailure when the back end's factory fails.
    Pellix::SP<Koros::IDeviceMonitor> CreateMonitor() const;
    Pellix::SP<Koros::ICaptureSession> CreateSession(const Koros::CaptureSessionInitializer& initializer) const;

    // The first line of an error text; the back end's errors carry a call stack after it.
    static std::string FirstLine(const std::string& text);

private:
    // The loader's errors as CommandFailure.
    static Koros::BackEndLibrary Open(const std::string& pluginPath);

    // Declared first so that it goes last, after the factories in the registry.
    Koros::BackEndLibrary m_library;
    Koros::CaptureRegistry m_registry;
    std::string m_implName;
};

} // namespace KorosCapture
