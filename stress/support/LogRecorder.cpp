/*
 * Registers itself with glog for its whole lifetime and tallies what it is sent in a map keyed by
 * severity and message. The mutex guards that map, since logging threads write it while the test
 * reads.
 */
#include "support/LogRecorder.h"

namespace KorosStress {

LogRecorder::LogRecorder()
{
    google::AddLogSink(this);
}

LogRecorder::~LogRecorder()
{
    // Runs before the mutex and the map are destroyed, so glog has let go of the sink by then.
    google::RemoveLogSink(this);
}

void LogRecorder::send(google::LogSeverity severity, const char* /*fullFilename*/, const char* /*baseFilename*/,
                       int /*line*/, const google::LogMessageTime& /*time*/, const char* message,
                       std::size_t messageLength)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The length is needed because glog does not end the message with a null character.
    ++m_counts[{severity, std::string(message, messageLength)}];
}

std::size_t LogRecorder::count(google::LogSeverity severity, const std::string& message) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Uses find, so asking about an unseen message adds no entry.
    const auto found = m_counts.find({severity, message});
    return found == m_counts.end() ? 0 : found->second;
}

std::map<std::string, std::size_t> LogRecorder::lines(google::LogSeverity severity) const
{
    std::map<std::string, std::size_t> selected;
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [key, count] : m_counts) {
        if (key.first == severity) {
            selected[key.second] += count;
        }
    }
    return selected;
}

void LogRecorder::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_counts.clear();
}

} // namespace KorosStress
