#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
}

namespace KorosCapture {

// FFmpeg's utility library, mapped on first use instead of by every command: with it come the libraries
// it links, which commands that neither record nor parse a frame rate never need. Once loaded it stays
// for the process (closed when the process ends). Any thread may call it.
class AvutilLibrary {
public:
    using LogCallback = void (*)(void*, int, const char*, va_list);

    // Loads the library on the first call; raises CommandFailure when it cannot be loaded.
    static const AvutilLibrary& Get();
    // Where FFmpeg's log lines go (null: FFmpeg's own writer to stderr); applied now if the library is
    // in the process (loaded here or by whatever links it), else when Get loads it.
    static void RouteLog(LogCallback callback);

    decltype(&av_parse_video_rate) parseVideoRate = nullptr;
    decltype(&av_log_get_level) logLevel = nullptr;
    decltype(&av_log_format_line2) formatLogLine = nullptr;
    decltype(&av_version_info) versionInfo = nullptr;
    decltype(&avutil_version) version = nullptr;

private:
    AvutilLibrary();
    void applyRoute(LogCallback callback) const;

    struct Closer {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, Closer> m_handle;
    decltype(&av_log_set_callback) m_setLogCallback = nullptr;
    decltype(&av_log_default_callback) m_defaultLogCallback = nullptr;
};

} // namespace KorosCapture
