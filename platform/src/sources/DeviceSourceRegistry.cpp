/*
 * Maps names to factories for device sources and makes a source by name or by default. Entries are
 * added at run time, from static initialisers or loaded libraries, and one mutex guards the map.
 * make copies the factory out under the lock and calls it afterwards, returning either a source or
 * a message that explains the failure. Sources are not cached: another call to make runs the
 * factory again.
 */
#include "Platform/Sources/DeviceSourceRegistry.h"

#include <map>
#include <mutex>

namespace KorosPlatform {

struct KOROS_PLATFORM_PRIVATE DeviceSourceRegistry::Entries {
    struct Entry {
        Choice choice;
        Factory factory;
    };

    mutable std::mutex mutex;
    std::map<std::string, Entry> byName;
};

DeviceSourceRegistry::DeviceSourceRegistry() : m_entries(std::make_unique<Entries>()) {}

DeviceSourceRegistry::~DeviceSourceRegistry() = default;

void DeviceSourceRegistry::add(const std::string& name, Choice choice, Factory factory)
{
    std::lock_guard lock(m_entries->mutex);
    // emplace keeps an existing entry, so the first registration of a name wins and a later one is
    // silently ignored.
    m_entries->byName.emplace(name, Entries::Entry{choice, factory});
}

bool DeviceSourceRegistry::contains(const std::string& name) const
{
    std::lock_guard lock(m_entries->mutex);
    return m_entries->byName.count(name) != 0;
}

std::string DeviceSourceRegistry::names() const
{
    std::lock_guard lock(m_entries->mutex);
    std::string names;
    for (const auto& [name, entry] : m_entries->byName) {
        // The separator goes before all but the first name, giving for example "a, b". The map
        // keeps the names sorted, so the text does not depend on registration order.
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

DeviceSourceRegistry::Result DeviceSourceRegistry::make(const std::string& name) const
{
    std::string chosen = name;
    Factory factory = nullptr;
    {
        std::lock_guard lock(m_entries->mutex);
        // An empty name asks for the default: the first entry in name order marked
        // Choice::Default. With defaults "b" and "a" registered, "a" is chosen.
        if (name.empty()) {
            for (const auto& [entryName, entry] : m_entries->byName) {
                if (entry.choice == Choice::Default) {
                    // Remembered so that a failed start can name the source picked, as the caller
                    // passed no name.
                    chosen = entryName;
                    factory = entry.factory;
                    break;
                }
            }
        } else if (auto found = m_entries->byName.find(name); found != m_entries->byName.end()) {
            factory = found->second.factory;
        }
    }
    // names locks the same non-recursive mutex, so it may only be called after the block above has
    // released it.
    std::string registered = names();
    if (registered.empty()) {
        registered = "none";
    }
    // Still null when the lookup found nothing; the two messages tell a missing default from an
    // unknown name.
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
    // A factory reports failure by returning null, which is kept apart from a name that was not
    // found.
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
