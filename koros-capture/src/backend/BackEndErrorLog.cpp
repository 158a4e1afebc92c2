/*
 * Registers itself with glog for its lifetime and keeps one error text under a mutex, since
 * logging and reading can happen on different threads.
 */
#include "backend/BackEndErrorLog.h"

namespace KorosCapture {

BackEndErrorLog::BackEndErrorLog()
{
    google::AddLogSink(this);
}

BackEndErrorLog::~BackEndErrorLog()
{
    google::RemoveLogSink(this);
}

void BackEndErrorLog::send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
                           const char* message, std::size_t length)
{
    if (severity < google::GLOG_ERROR) {
        return;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_firstError) {
        // Copied by length, without relying on a terminator; later errors leave it unchanged.
        m_firstError.emplace(message, length);
    }
}

std::optional<std::string> BackEndErrorLog::FirstError() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_firstError;
}

} // namespace KorosCapture
