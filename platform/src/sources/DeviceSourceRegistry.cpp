#include "DeviceSourceRegistry.h"

namespace KorosPlatform {

void DeviceSourceRegistry::add(const std::string& name, Choice choice, Factory factory)
{
    std::lock_guard lock(m_mutex);
    m_entries.emplace(name, Entry{choice, factory});
}

std::string DeviceSourceRegistry::names() const
{
    std::lock_guard lock(m_mutex);
    std::string names;
    for (const auto& [name, entry] : m_entries) {
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

DeviceSourceRegistry::Result DeviceSourceRegistry::make(const std::string& name) const
{
    std::string chosen = name;
    Factory factory = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (name.empty()) {
            for (const auto& [entryName, entry] : m_entries) {
                if (entry.choice == Choice::Default) {
                    chosen = entryName;
                    factory = entry.factory;
                    break;
                }
            }
        } else if (auto found = m_entries.find(name); found != m_entries.end()) {
            factory = found->second.factory;
        }
    }
    std::string registered = names();
    if (registered.empty()) {
        registered = "none";
    }
    if (!factory) {
        if (name.empty()) {
            return {nullptr, "no device source of real devices is built in (registered: " + registered + ")"};
        }
        return {nullptr, "\"" + name + "\" is not a registered device source (registered: " + registered + ")"};
    }
    // Outside the lock: a factory may start threads that look at the registry.
    if (DeviceSource* source = factory()) {
        return {source, ""};
    }
    return {nullptr, "the " + chosen + " device source could not start"};
}

DeviceSourceRegistry& DeviceSourceRegistry::process()
{
    // Never destroyed: registrations run during static initialisation of any library, and lookups
    // may come while the process exits.
    static DeviceSourceRegistry* const registry = new DeviceSourceRegistry();
    return *registry;
}

} // namespace KorosPlatform
