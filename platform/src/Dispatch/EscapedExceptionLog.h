#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace KorosPlatform {

// What escapes the blocks of one dispatch queue, at most one line a second: the first exception in full,
// then, once a second while more come, how many came and the text of the last one. A block that throws
// for every frame would otherwise write a line per frame. A quiet second ends the burst, so the first
// exception of the next one is written in full again. Any thread.
class EscapedExceptionLog {
public:
    using Clock = std::chrono::steady_clock;
    using ReadClock = Clock::time_point (*)();

    static constexpr std::chrono::seconds ReportPeriod{1};

    explicit EscapedExceptionLog(ReadClock now = &Clock::now) noexcept : m_now(now) {}
    // Writes a count still held back.
    ~EscapedExceptionLog();

    EscapedExceptionLog(const EscapedExceptionLog&) = delete;
    EscapedExceptionLog& operator=(const EscapedExceptionLog&) = delete;

    // Set once, before any block of the queue runs.
    void setLabel(std::string label) { m_label = std::move(label); }
    const std::string& label() const noexcept { return m_label; }

    // From the handler that caught the exception; `what` is its message.
    void record(const std::string& what);

    // After a block that returned: writes the count held back once its second is over. Costs one load
    // while nothing is held back.
    void reportIfDue()
    {
        if (m_holding.load(std::memory_order_relaxed)) {
            reportDue();
        }
    }

private:
    void reportDue();
    // Under m_mutex.
    void writeCount(Clock::time_point now);

    const ReadClock m_now;
    std::string m_label;
    std::atomic<bool> m_holding{false};

    std::mutex m_mutex;
    // A burst: begins with an exception written in full; each report starts the next second of it.
    bool m_inBurst = false;
    Clock::time_point m_periodStart;
    std::uint64_t m_heldBack = 0;
    std::string m_lastHeldBack;
};

} // namespace KorosPlatform
