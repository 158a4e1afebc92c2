#pragma once

#include <glog/logging.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace KorosStress {

// Counts the glog lines written while it lives, from any thread, by severity and message (glog's
// prefix removed).
class LogRecorder : public google::LogSink {
public:
    LogRecorder();
    ~LogRecorder() override;

    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // Called by glog on the thread that writes the line.
    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, std::size_t messageLength) override;

    std::size_t count(google::LogSeverity severity, const std::string& message) const;
    // Every line of that severity, by message.
    std::map<std::string, std::size_t> lines(google::LogSeverity severity) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<google::LogSeverity, std::string>, std::size_t> m_counts;
};

} // namespace KorosStress
