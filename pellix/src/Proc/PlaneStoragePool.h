#pragma once

#include <PixFmt.h>
#include <Proc/DataVideoFF.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Pellix::Proc {

// Plane storage of released video frames, kept for the next frame of the same format and size, so that
// steady-state capture writes into memory it already touched instead of faulting in fresh pages every
// frame. Bounded in count and in bytes (limits a consumer that queues frames may raise to cover its
// queue); the longest-kept storage goes first.
//
// Ownership: the pool owns what it keeps; Take hands ownership to the caller. Thread-safe: frames are
// made on capture queues and released on whichever consumer thread drops the last handle.
class PlaneStoragePool {
public:
    using Storage = std::unique_ptr<unsigned char[], Details::FreeStorage>;

    struct Key {
        PixFmt format;
        std::int32_t width;
        std::int32_t height;

        bool operator==(const Key&) const = default;
    };

    PlaneStoragePool(std::size_t maxPlanes, std::size_t maxBytes);
    PlaneStoragePool(const PlaneStoragePool&) = delete;
    PlaneStoragePool& operator=(const PlaneStoragePool&) = delete;

    // The process-wide pool of video frames. Never destroyed, so frames released during static
    // destruction still find it.
    static PlaneStoragePool& Frames();

    // The storage most recently given back under `key`, or null.
    Storage Take(const Key& key);

    // Keeps `storage` (`bytes` long) for a later Take of `key`, or frees it when it does not fit.
    void Give(const Key& key, Storage storage, std::size_t bytes) noexcept;

    // Frees everything kept.
    void Clear() noexcept;

    // New limits; what no longer fits is freed, the longest-kept first. Raises std::bad_alloc when
    // the room for maxPlanes entries cannot be reserved (the limits then stay as they were).
    void SetLimits(std::size_t maxPlanes, std::size_t maxBytes);

private:
    struct Entry {
        Key key;
        std::size_t bytes;
        Storage storage;
    };

    std::mutex m_mutex;
    std::size_t m_maxPlanes;
    std::size_t m_maxBytes;
    // Oldest first. Its capacity is reserved up front (at least m_maxPlanes), so Give never allocates.
    std::vector<Entry> m_entries;
    std::size_t m_bytes = 0;
};

} // namespace Pellix::Proc
