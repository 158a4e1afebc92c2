/*
 * Tracks which threads are inside a gate, with one entry per call, so that closing can wait for
 * them. The open flag and the entries share one mutex, so no call can slip in once close() has
 * cleared the flag.
 */
#include "CallGate.h"

#include <algorithm>

namespace KorosPlatform {

bool CallGate::enter()
{
    std::lock_guard lock(m_mutex);
    if (!m_open) {
        return false;
    }
    m_inside.push_back(std::this_thread::get_id());
    return true;
}

void CallGate::leave()
{
    std::lock_guard lock(m_mutex);
    // Removes one entry only, as a thread with nested calls has one for each.
    auto found = std::find(m_inside.begin(), m_inside.end(), std::this_thread::get_id());
    if (found != m_inside.end()) {
        m_inside.erase(found);
    }
    m_idle.notify_all();
}

void CallGate::close()
{
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    m_open = false;
    // With A, A and B inside and A closing, this waits for B alone.
    m_idle.wait(lock, [&] {
        return std::all_of(m_inside.begin(), m_inside.end(), [&](const std::thread::id& id) { return id == self; });
    });
}

bool CallGate::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

} // namespace KorosPlatform
