#pragma once

#include <glog/logging.h>

#include <mutex>
#include <optional>
#include <string>

namespace KorosCapture {

// While it lives, keeps the first ERROR line logged through glog, which the back end and its platform
// share with this program: when a recording fails at run time, that line says why (for instance "The
// device ... was disconnected"). Lines below the level GLOG_minloglevel lets through never arrive.
class BackEndErrorLog final : public google::LogSink {
public:
    BackEndErrorLog();
    ~BackEndErrorLog() override;

    BackEndErrorLog(const BackEndErrorLog&) = delete;
    BackEndErrorLog& operator=(const BackEndErrorLog&) = delete;

    // Runs on whichever thread logged, with glog's own lock held.
    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, std::size_t length) override;

    std::optional<std::string> FirstError() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_firstError;
};

} // namespace KorosCapture
