/*
 * Passes glog's lines to one replaceable sink. RouteGlog() registers a single process-wide
 * forwarder with glog once; after that each line goes through the level filter, then to whichever
 * sink is current. Two mutexes divide the work: m_mutex guards the sink pointer briefly, while
 * m_delivery is held for the whole sink call so that SetSink() can wait for it.
 */
#include <Interfaces/BackEndLog.h>

#include "BackEndLogRouting.h"

#include <glog/logging.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <utility>

namespace Koros::BackEndLog {

namespace {

class GlogForwarder final : public google::LogSink {
public:
    // Runs on the logging thread, with glog's own lock held.
    void send(google::LogSeverity severity, const char*, const char* baseFilename, int line,
              const google::LogMessageTime&, const char* message, std::size_t length) override
    {
        // Filtering comes before any lock, so dropped lines cost one atomic load. Relaxed order is
        // enough because the level guards no other data.
        if (severity < static_cast<int>(m_level.load(std::memory_order_relaxed))) {
            return;
        }
        // Lines reach the sink one at a time. A sink must not call SetSink() itself: that would
        // lock m_delivery again on the same thread.
        const std::lock_guard delivering(m_delivery);
        std::shared_ptr<const Sink> sink;
        {
            // Held only for the pointer copy, so the sink never runs under m_mutex.
            const std::lock_guard lock(m_mutex);
            sink = m_sink;
        }
        if (!sink || !*sink) {
            return;
        }
        std::string_view text(message, length);
        while (!text.empty() && text.back() == '\n') {
            text.remove_suffix(1);
        }
        (*sink)(Record{static_cast<Severity>(severity), baseFilename, line, text});
    }

    // Once this returns, the previous sink is no longer running and will not be called again. An
    // empty sink turns delivery off.
    void SetSink(Sink sink)
    {
        auto replacement = std::make_shared<const Sink>(std::move(sink));
        {
            const std::lock_guard lock(m_mutex);
            m_sink.swap(replacement);
        }
        // Waits for a line the previous sink may be delivering.
        const std::lock_guard delivered(m_delivery);
    }

    void SetLevel(Severity level) { m_level.store(level, std::memory_order_relaxed); }
    Severity GetLevel() const { return m_level.load(std::memory_order_relaxed); }

private:
    std::mutex m_delivery;
    std::mutex m_mutex;
    std::shared_ptr<const Sink> m_sink;
    std::atomic<Severity> m_level{Severity::Warning};
};

// Never destroyed: platform threads may still log while the process exits.
GlogForwarder& Forwarder()
{
    static GlogForwarder* const forwarder = new GlogForwarder;
    return *forwarder;
}

} // namespace

void RouteGlog()
{
    static std::once_flag routed;
    std::call_once(routed, [] {
        // A host that has initialised glog keeps its own destinations and flags; only the
        // forwarder is added.
        if (!google::IsGoogleLoggingInitialized()) {
            google::InitGoogleLogging("koros");
            FLAGS_logtostderr = false;
            FLAGS_alsologtostderr = false;
            // One above the highest severity, so no line qualifies for stderr.
            FLAGS_stderrthreshold = google::NUM_SEVERITIES;
            for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity) {
                google::SetLogDestination(severity, ""); // no log files
            }
        }
        google::AddLogSink(&Forwarder());
    });
}

void SetSink(Sink sink)
{
    RouteGlog();
    Forwarder().SetSink(std::move(sink));
}

void SetLevel(Severity level)
{
    RouteGlog();
    Forwarder().SetLevel(level);
}

Severity GetLevel()
{
    return Forwarder().GetLevel();
}

Sink StderrSink()
{
    return [](const Record& record) {
        static constexpr char LETTERS[] = "IWEF";
        std::cerr << LETTERS[static_cast<int>(record.severity)] << ' ' << record.file << ':' << record.line << "] "
                  << record.message << '\n';
    };
}

} // namespace Koros::BackEndLog
