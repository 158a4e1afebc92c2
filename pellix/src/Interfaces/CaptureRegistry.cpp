/*
 * Keeps two maps from implementation name to factory, one for device monitors and one for capture
 * sessions, both guarded by m_mutex. Registration replaces an earlier factory of the same name,
 * and lookups return copies, so a caller can run a factory without the lock and is unaffected by a
 * later replacement.
 */
#include <Interfaces/CaptureRegistry.h>

#include <Exception.h>

#include <boost/throw_exception.hpp>

#include <set>
#include <stdexcept>
#include <utility>

namespace Koros {

namespace {

// Stores `factory` under `implName` and hands back the one it replaces, so that the caller destroys that
// after the lock is released: its captured state may call back into the registry from its destructor.
template <typename Factory>
Factory Exchange(std::mutex& mutex, std::map<std::string, Factory>& factories, const std::string& implName,
                 Factory factory)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // For a new name, operator[] first inserts an empty factory, so the swap hands back an empty
    // one.
    std::swap(factories[implName], factory);
    return factory;
}

} // namespace

std::vector<std::string> CaptureRegistry::GetImplNames() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The set sorts the names and merges duplicates: one registered in both maps is listed once.
    std::set<std::string> names;
    for (const auto& entry : m_monitorFactories) {
        names.insert(entry.first);
    }
    for (const auto& entry : m_sessionFactories) {
        names.insert(entry.first);
    }
    return {names.begin(), names.end()};
}

DeviceMonitorFactory CaptureRegistry::GetDeviceMonitorFactory(const std::string& implName) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_monitorFactories.find(implName);
    // An unknown name yields an empty factory, which the caller must test before calling.
    // Registration refuses empty ones, so an empty result means the name is not registered.
    return found == m_monitorFactories.end() ? DeviceMonitorFactory() : found->second;
}

CaptureSessionFactory CaptureRegistry::GetCaptureSessionFactory(const std::string& implName) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_sessionFactories.find(implName);
    return found == m_sessionFactories.end() ? CaptureSessionFactory() : found->second;
}

void CaptureRegistry::RegisterDeviceMonitorFactory(const std::string& implName, DeviceMonitorFactory factory)
{
    if (!factory) {
        BOOST_THROW_EXCEPTION(Pellix::AddStack(std::invalid_argument("Empty device monitor factory")));
    }
    // The local holds the old factory until this function returns, by which time Exchange() has
    // released the lock.
    const DeviceMonitorFactory replaced = Exchange(m_mutex, m_monitorFactories, implName, std::move(factory));
}

void CaptureRegistry::RegisterCaptureSessionFactory(const std::string& implName, CaptureSessionFactory factory)
{
    if (!factory) {
        BOOST_THROW_EXCEPTION(Pellix::AddStack(std::invalid_argument("Empty capture session factory")));
    }
    const CaptureSessionFactory replaced = Exchange(m_mutex, m_sessionFactories, implName, std::move(factory));
}

} // namespace Koros
