#pragma once

#include "backend/CaptureBackend.h"
#include "backend/DeviceCatalog.h"
#include "base/CommonOptions.h"

#include <Interfaces/IDeviceMonitor.h>

#include <memory>
#include <string>

namespace KorosCapture {

// A back end with its device monitor and the devices it listed at start. Members go in reverse order:
// the catalog's and the monitor's handles before the back end that made them.
class LoadedBackend {
public:
    // Raises CommandFailure. Without `listDevices` the catalog stays empty and the monitor's device list
    // is never read (see WatchCommand).
    explicit LoadedBackend(const CommonOptions& options, bool listDevices = true);
    ~LoadedBackend();

    LoadedBackend(const LoadedBackend&) = delete;
    LoadedBackend& operator=(const LoadedBackend&) = delete;

    const CaptureBackend& Backend() const noexcept { return m_backend; }
    Koros::IDeviceMonitor& Monitor() const noexcept { return *m_monitor; }
    const DeviceCatalog& Catalog() const noexcept { return *m_catalog; }

    // The --plugin path, or the default one; raises CommandFailure when no default exists.
    static std::string ResolvePluginPath(const CommonOptions& options);

private:
    CaptureBackend m_backend;
    Pellix::SP<Koros::IDeviceMonitor> m_monitor;
    std::unique_ptr<DeviceCatalog> m_catalog;
};

} // namespace KorosCapture
