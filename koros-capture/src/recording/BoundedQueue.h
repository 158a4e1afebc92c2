#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace KorosCapture {

// A queue between producers that must never wait (the capture queues) and one consumer that may. It is
// bounded by item count and by the sum of the items' costs (bytes); a push that does not fit fails at
// once and is the producer's drop to count.
template<class T>
class BoundedQueue {
public:
    BoundedQueue(std::size_t maxItems, std::size_t maxCost)
        : m_maxItems(maxItems)
        , m_maxCost(maxCost)
    {
    }

    // False when full or closed; the item is then left to the caller.
    bool TryPush(T&& item, std::size_t cost)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed || m_items.size() >= m_maxItems || (m_cost + cost > m_maxCost && !m_items.empty())) {
                return false;
            }
            m_items.emplace_back(std::move(item), cost);
            m_cost += cost;
        }
        m_ready.notify_one();
        return true;
    }

    // Waits for the next item; empty once the queue is closed and drained.
    std::optional<T> Pop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [this] { return m_closed || !m_items.empty(); });
        if (m_items.empty()) {
            return std::nullopt;
        }
        auto [item, cost] = std::move(m_items.front());
        m_items.pop_front();
        m_cost -= cost;
        return std::optional<T>(std::move(item));
    }

    std::size_t MaxCost() const noexcept { return m_maxCost; }

    // Refuses further pushes; what is queued is still delivered.
    void Close()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

private:
    const std::size_t m_maxItems;
    const std::size_t m_maxCost;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::pair<T, std::size_t>> m_items;
    std::size_t m_cost = 0;
    bool m_closed = false;
};

} // namespace KorosCapture
