/*
 * Keeps idle plane blocks in one vector ordered by age, guarded by a mutex. Give appends at the
 * back and evicts from the front, while Take searches from the back. m_bytes has to equal the sum
 * of the entries' byte counts, so each insertion or removal adjusts it under the same lock.
 */
#include "PlaneStoragePool.h"

#include <Proc/DataVideoFF.h>

#include <utility>

namespace Pellix::Proc {

PlaneStoragePool::PlaneStoragePool(std::size_t maxPlanes, std::size_t maxBytes)
    : m_maxPlanes(maxPlanes)
    , m_maxBytes(maxBytes)
{
    m_entries.reserve(maxPlanes);
}

PlaneStoragePool& PlaneStoragePool::Frames()
{
    static PlaneStoragePool* const pool =
        new PlaneStoragePool(DataVideoFF::DEFAULT_RECYCLED_PLANES, DataVideoFF::DEFAULT_RECYCLED_BYTES);
    return *pool;
}

PlaneStoragePool::Storage PlaneStoragePool::Take(const Key& key)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The most recent one is the likeliest to be still in the cache.
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
        if (entry->key == key) {
            Storage storage = std::move(entry->storage);
            m_bytes -= entry->bytes;
            // base() of a reverse iterator points one element past the one it denotes, so the
            // iterator is advanced first. If the last of three entries matches, entry.base() is
            // end() and next(entry).base() is the third entry.
            m_entries.erase(std::next(entry).base());
            return storage;
        }
    }
    return nullptr;
}

void PlaneStoragePool::Give(const Key& key, Storage storage, std::size_t bytes) noexcept
{
    // One eviction per round, each freed outside the lock: freeing a large block unmaps it.
    for (;;) {
        // Declared before the lock so that it is destroyed after it: locals go in reverse order,
        // and the block is freed once the mutex is open again.
        Storage evicted;
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!storage || m_maxPlanes == 0 || bytes > m_maxBytes) {
            return;
        }
        if (m_entries.size() < m_maxPlanes && bytes <= m_maxBytes - m_bytes) {
            m_entries.push_back(Entry{key, bytes, std::move(storage)});
            m_bytes += bytes;
            return;
        }
        // Not empty here: an empty pool takes any storage that passed the first check.
        evicted = std::move(m_entries.front().storage);
        m_bytes -= m_entries.front().bytes;
        m_entries.erase(m_entries.begin());
    }
}

void PlaneStoragePool::Clear() noexcept
{
    for (;;) {
        Storage released;
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_entries.empty()) {
            return;
        }
        released = std::move(m_entries.back().storage);
        m_bytes -= m_entries.back().bytes;
        m_entries.pop_back();
    }
}

void PlaneStoragePool::SetLimits(std::size_t maxPlanes, std::size_t maxBytes)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Reserving under the lock and before the limits change means that push_back in the
        // noexcept Give has room as soon as a higher limit is visible.
        m_entries.reserve(maxPlanes);
        m_maxPlanes = maxPlanes;
        m_maxBytes = maxBytes;
    }
    // The lock is taken anew for each eviction, so other threads can Take or Give in between.
    for (;;) {
        Storage evicted;
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_entries.size() <= m_maxPlanes && m_bytes <= m_maxBytes) {
            return;
        }
        evicted = std::move(m_entries.front().storage);
        m_bytes -= m_entries.front().bytes;
        m_entries.erase(m_entries.begin());
    }
}

} // namespace Pellix::Proc
