#pragma once

#include <glog/logging.h>

#include <cstddef>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace KorosTest {

struct LogLine {
    google::LogSeverity severity;
    std::string message;

    bool operator==(const LogLine&) const = default;
};

// Collects every glog line written while it lives, from any thread: the severity and the message
// without glog's prefix.
class LogCapture : public google::LogSink {
public:
    LogCapture();
    ~LogCapture() override;

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Called by glog on the logging thread.
    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, std::size_t messageLength) override;

    std::vector<LogLine> lines() const;
    // The messages of one severity, in order.
    std::vector<std::string> messages(google::LogSeverity severity) const;
    // How many lines of that severity read exactly `message`.
    std::size_t count(google::LogSeverity severity, const std::string& message) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
};

} // namespace KorosTest
