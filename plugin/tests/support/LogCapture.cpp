/*
 * Collects glog lines by registering itself as a sink from construction to destruction. glog calls
 * send on whichever thread logs, while the test reads or clears the lines from its own, so each
 * access to them takes the mutex.
 */
#include "support/LogCapture.h"

#include <algorithm>

namespace KorosTest {

LogCapture::LogCapture()
{
    google::AddLogSink(this);
}

LogCapture::~LogCapture()
{
    // Done in the destructor body, before the members go, so send can no longer reach a destroyed
    // mutex or list.
    google::RemoveLogSink(this);
}

void LogCapture::send(google::LogSeverity severity, const char* /*fullFilename*/, const char* /*baseFilename*/,
                      int /*line*/, const google::LogMessageTime& /*time*/, const char* message,
                      std::size_t messageLength)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(LogLine{severity, std::string(message, messageLength)});
}

std::vector<LogLine> LogCapture::lines() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A copy, made before the lock is released.
    return m_lines;
}

std::vector<std::string> LogCapture::messages(google::LogSeverity severity) const
{
    std::vector<std::string> selected;
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const LogLine& line : m_lines) {
        if (line.severity == severity) {
            selected.push_back(line.message);
        }
    }
    return selected;
}

std::size_t LogCapture::count(google::LogSeverity severity, const std::string& message) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<std::size_t>(std::count(m_lines.begin(), m_lines.end(), LogLine{severity, message}));
}

void LogCapture::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

} // namespace KorosTest
