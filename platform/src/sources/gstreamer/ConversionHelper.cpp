/*
 * Splits one job between the caller and a long-lived thread, using two counters under one mutex:
 * runInHalves raises m_posted, loop raises m_finished, and work is pending while they differ. The
 * job is only borrowed by pointer, so the caller stays until the counters meet.
 */
#include "ConversionHelper.h"

#include <utility>

namespace KorosPlatform {

ConversionHelper::ConversionHelper(Pauses pauses)
    : m_pauses(std::move(pauses))
    , m_thread([this] { loop(); })
{
}

ConversionHelper::~ConversionHelper()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_pauses.stopRequested) {
        m_pauses.stopRequested();
    }
    m_thread.join();
}

void ConversionHelper::runInHalves(const std::function<void(int half)>& work) noexcept
{
    std::uint64_t posted = 0;
    {
        std::lock_guard lock(m_mutex);
        m_work = &work;
        posted = ++m_posted;
    }
    m_wake.notify_all();
    work(0);
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [&] { return m_finished == posted; });
    m_work = nullptr;
}

void ConversionHelper::loop()
{
    if (m_pauses.helperStarting) {
        m_pauses.helperStarting();
    }
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || m_posted != m_finished; });
        // The counters decide here, not m_stopping: a posted half runs even when a stop is already
        // set, and the thread ends once nothing is pending.
        if (m_posted == m_finished) {
            return;
        }
        const std::function<void(int)>* work = m_work;
        lock.unlock();
        (*work)(1);
        lock.lock();
        ++m_finished;
        m_wake.notify_all();
    }
}

} // namespace KorosPlatform
