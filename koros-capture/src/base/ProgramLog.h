#pragma once

#include <glog/logging.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KorosCapture {


// Every log line of the process (glog from the back end and the platform, GLib from GStreamer, FFmpeg's
// av_log) goes through glog. The terminal shows them only from a chosen severity; a recording keeps them
// all in its log file.
class ProgramLog final : public google::LogSink {
public:
    // Turns glog's own files off, sends GLib's and FFmpeg's messages into glog and installs this sink.
    // One per process, made before the back end is loaded.
    ProgramLog();
    ~ProgramLog() override;

    ProgramLog(const ProgramLog&) = delete;
    ProgramLog& operator=(const ProgramLog&) = delete;

    // Lines at or above `severity` also go to stderr; none without one.
    static void ShowOnTerminal(std::optional<google::LogSeverity> severity);
    // "info", "warning", "error"; empty for anything else.
    static std::optional<google::LogSeverity> ParseSeverity(std::string_view name);

    // Writes the lines logged so far into `path` (replacing it) and every later line as it comes.
    // Raises CommandFailure when the file cannot be opened.
    void KeepIn(const std::filesystem::path& path);
    // Closes the file; later lines are held again.
    void StopKeeping();

    // Runs on whichever thread logged, with glog's lock held.
    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, std::size_t length) override;

    // Lines logged at WARNING or above so far.
    std::size_t Warnings() const;
    // The messages of the first ERROR lines logged so far (at most KEPT_ERRORS), without their prefix:
    // what a command says when a device source offered nothing.
    std::vector<std::string> Errors() const;

private:
    // Lines kept while no file is open: enough for loading and listing devices, bounded for a long `watch`.
    static constexpr std::size_t HELD_LINES = 1000;
    static constexpr std::size_t KEPT_ERRORS = 4;

    mutable std::mutex m_mutex;
    std::vector<std::string> m_held;
    std::size_t m_heldDropped = 0;
    std::ofstream m_file;
    std::size_t m_warnings = 0;
    std::vector<std::string> m_errors;
};

} // namespace KorosCapture
