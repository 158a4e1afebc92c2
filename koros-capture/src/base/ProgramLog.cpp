/*
 * Gathers messages from glog, GLib and FFmpeg in one glog sink. The two writer functions turn
 * foreign messages into glog lines through LogAt; glog then calls send, which counts warnings,
 * keeps the first errors and either writes the line to the open file or holds it in memory. KeepIn
 * moves the held lines into a file, and StopKeeping goes back to holding. One mutex guards this
 * state, as lines arrive from different threads.
 */
#include "base/ProgramLog.h"

#include "base/AvutilLibrary.h"
#include "base/CommandFailure.h"
#include "base/TextEscape.h"

#include <glib.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace KorosCapture {

namespace {

// Trailing newlines go because glog ends the line itself; a message of nothing but newlines is
// dropped.
void LogAt(google::LogSeverity severity, const char* file, std::string_view text)
{
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    if (!text.empty()) {
        google::LogMessage(file, 0, severity).stream() << text;
    }
}

// Runs on whichever thread GLib logged from. Debug messages stay off, as GLib keeps them by default.
GLogWriterOutput WriteGLibMessage(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer)
{
    if ((level & G_LOG_LEVEL_DEBUG) != 0) {
        // HANDLED tells GLib the message is dealt with, so it is dropped here without a fallback
        // writer printing it.
        return G_LOG_WRITER_HANDLED;
    }
    std::string domain = "GLib";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        const GLogField& field = fields[i];
        // GLib marks a NUL-terminated value with a negative length; otherwise the length counts
        // bytes and no terminator may be assumed.
        const std::size_t length =
            field.length < 0 ? std::strlen(static_cast<const char*>(field.value)) : static_cast<std::size_t>(field.length);
        if (std::strcmp(field.key, "MESSAGE") == 0) {
            message = std::string_view(static_cast<const char*>(field.value), length);
        } else if (std::strcmp(field.key, "GLIB_DOMAIN") == 0) {
            domain = std::string(static_cast<const char*>(field.value), length);
        }
    }
    // GLib's errors become GLOG_ERROR, not GLOG_FATAL, which would make glog end the process
    // itself.
    const google::LogSeverity severity = (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0 ? google::GLOG_ERROR
                                         : (level & G_LOG_LEVEL_WARNING) != 0                      ? google::GLOG_WARNING
                                                                                                   : google::GLOG_INFO;
    LogAt(severity, domain.c_str(), message);
    return G_LOG_WRITER_HANDLED;
}

// Runs on whichever thread FFmpeg logged from; a line may arrive in pieces, so each thread gathers its own.
void WriteFfmpegMessage(void* context, int level, const char* format, va_list arguments)
{
    const AvutilLibrary& avutil = AvutilLibrary::Get();
    if (level > avutil.logLevel()) {
        return;
    }
    thread_local std::string pending;
    // FFmpeg reads and updates this to know whether the next piece starts a line and needs its
    // context prefix; 1 means it does.
    thread_local int prefix = 1;
    std::array<char, 1024> piece{};
    avutil.formatLogLine(context, level, format, arguments, piece.data(), static_cast<int>(piece.size()), &prefix);
    pending += piece.data();
    if (pending.empty() || pending.back() != '\n') {
        return;
    }
    // FFmpeg's levels fall as severity rises, hence the <=. The level of the piece that ends the
    // line decides for the whole line.
    LogAt(level <= AV_LOG_ERROR ? google::GLOG_ERROR : level <= AV_LOG_WARNING ? google::GLOG_WARNING : google::GLOG_INFO,
          "ffmpeg", pending);
    pending.clear();
}

} // namespace

ProgramLog::ProgramLog()
{
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    // An empty name keeps glog from writing files of its own in /tmp.
    for (google::LogSeverity severity = google::GLOG_INFO; severity < google::NUM_SEVERITIES; ++severity) {
        google::SetLogDestination(severity, "");
    }
    ShowOnTerminal(std::nullopt);
    // GLib takes its writer once per process.
    static std::once_flag glibWriter;
    std::call_once(glibWriter, [] { g_log_set_writer_func(WriteGLibMessage, nullptr, nullptr); });
    AvutilLibrary::RouteLog(WriteFfmpegMessage);
    // Added last: RouteLog can throw, and a constructor that fails runs no destructor to take the
    // sink out again.
    google::AddLogSink(this);
}

ProgramLog::~ProgramLog()
{
    // Must come before the members that send uses are destroyed. GLib's writer stays installed and
    // goes on feeding glog.
    google::RemoveLogSink(this);
    AvutilLibrary::RouteLog(nullptr);
}

void ProgramLog::ShowOnTerminal(std::optional<google::LogSeverity> severity)
{
    // NUM_SEVERITIES is one past the highest severity, a threshold no line reaches.
    FLAGS_stderrthreshold = severity.value_or(google::NUM_SEVERITIES);
}

std::optional<google::LogSeverity> ProgramLog::ParseSeverity(std::string_view name)
{
    if (name == "info") {
        return google::GLOG_INFO;
    }
    if (name == "warning") {
        return google::GLOG_WARNING;
    }
    if (name == "error") {
        return google::GLOG_ERROR;
    }
    return std::nullopt;
}

void ProgramLog::KeepIn(const std::filesystem::path& path)
{
    // Held until the old lines are written, so a new line cannot get in front of them. Nothing in
    // here may log, as send takes the same mutex.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_file.open(path, std::ios::out | std::ios::trunc);
    if (!m_file) {
        // The held lines are still in memory at this point, and send goes on holding new ones.
        throw CommandFailure("cannot write " + EscapeForTerminal(path.string()) + ": " + std::strerror(errno));
    }
    if (m_heldDropped > 0) {
        m_file << "(" << m_heldDropped << " earlier lines were not kept)\n";
    }
    for (const std::string& line : m_held) {
        m_file << line;
    }
    m_file.flush();
    m_held.clear();
}

void ProgramLog::StopKeeping()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_file.close();
}

void ProgramLog::send(google::LogSeverity severity, const char*, const char* baseFilename, int line,
                      const google::LogMessageTime& time, const char* message, std::size_t length)
{
    // Formatted before taking the lock, to keep other threads waiting less.
    std::string text = ToString(severity, baseFilename, line, time, message, length) + "\n";
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (severity >= google::GLOG_WARNING) {
        ++m_warnings;
    }
    if (severity >= google::GLOG_ERROR && m_errors.size() < KEPT_ERRORS) {
        m_errors.emplace_back(message, length);
    }
    if (m_file.is_open()) {
        // Flushed at once, so a killed recording keeps what led up to it.
        m_file << text << std::flush;
    } else if (m_held.size() < HELD_LINES) {
        m_held.push_back(std::move(text));
    } else {
        // The first HELD_LINES lines are kept and later ones only counted: 1005 lines leave 1000
        // held and 5 counted.
        ++m_heldDropped;
    }
}

std::size_t ProgramLog::Warnings() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_warnings;
}

std::vector<std::string> ProgramLog::Errors() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy made under the lock, since another thread may add an error while the caller
    // reads.
    return m_errors;
}

} // namespace KorosCapture
