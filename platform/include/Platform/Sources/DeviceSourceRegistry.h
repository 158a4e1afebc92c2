#pragma once

#include "Platform/PlatformExport.h"

#include <memory>
#include <string>

namespace KorosPlatform {

class DeviceSource;

// The device sources of the process by name. Sources add themselves while the library that holds
// them is loaded (a DeviceSourceRegistration in their own folder); the capture model chooses one
// by name. Every method may be called from any thread.
class KOROS_PLATFORM_API DeviceSourceRegistry {
public:
    // Makes the source, or returns null when it cannot start (the factory logs why). The source
    // lives until the process exits: sessions and queues may still use it then.
    using Factory = DeviceSource* (*)();

    enum class Choice {
        Default,    // chosen when no name is given: a source of real devices
        NamedOnly,  // chosen only by name (the simulation)
    };

    struct Result {
        DeviceSource* source = nullptr;
        // Why there is no source; empty when there is one.
        std::string error;
    };

    DeviceSourceRegistry();
    ~DeviceSourceRegistry();
    DeviceSourceRegistry(const DeviceSourceRegistry&) = delete;
    DeviceSourceRegistry& operator=(const DeviceSourceRegistry&) = delete;

    // A name added twice keeps its first factory.
    void add(const std::string& name, Choice choice, Factory factory);
    bool contains(const std::string& name) const;
    // The registered names, sorted, separated by ", ".
    std::string names() const;
    // The named source, or with an empty name the first Default one (by name). Each call makes a
    // new source: the capture model chooses once per process (DeviceSource::active).
    Result make(const std::string& name) const;

    static DeviceSourceRegistry& process();

private:
    struct Entries;
    std::unique_ptr<Entries> m_entries;
};

// Adds a source to the process registry at static initialisation: one per source, in its own folder.
struct DeviceSourceRegistration {
    DeviceSourceRegistration(const char* name, DeviceSourceRegistry::Choice choice, DeviceSourceRegistry::Factory factory)
    {
        DeviceSourceRegistry::process().add(name, choice, factory);
    }
};

} // namespace KorosPlatform
