#include "base/AvutilLibrary.h"

#include "base/CommandFailure.h"

#include <mutex>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <link.h>

namespace KorosCapture {

namespace {

// The version the program was built against, as its headers name it.
const std::string LIBRARY_NAME = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);

std::mutex g_routeMutex;
AvutilLibrary::LogCallback g_route = nullptr;
const AvutilLibrary* g_loaded = nullptr;

bool IsMapped()
{
    const auto visit = [](dl_phdr_info* info, std::size_t, void*) -> int {
        const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const std::size_t slash = path.rfind('/');
        return path.substr(slash == std::string_view::npos ? 0 : slash + 1) == LIBRARY_NAME ? 1 : 0;
    };
    return ::dl_iterate_phdr(visit, nullptr) != 0;
}

template <class Function>
void Resolve(void* handle, const char* name, Function* out)
{
    *out = reinterpret_cast<Function>(::dlsym(handle, name));
    if (*out == nullptr) {
        throw CommandFailure("FFmpeg's " + LIBRARY_NAME + " has no " + name);
    }
}

} // namespace

void AvutilLibrary::Closer::operator()(void* handle) const
{
    ::dlclose(handle);
}

// RTLD_NODELETE, as for the recording module: the handle closes with the process's static objects, while
// FFmpeg's log callback may still be routed to it and other threads may still parse.
AvutilLibrary::AvutilLibrary() : m_handle(::dlopen(LIBRARY_NAME.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
{
    if (!m_handle) {
        throw CommandFailure("cannot load FFmpeg's " + LIBRARY_NAME + ": " + ::dlerror());
    }
    void* const handle = m_handle.get();
    Resolve(handle, "av_parse_video_rate", &parseVideoRate);
    Resolve(handle, "av_log_get_level", &logLevel);
    Resolve(handle, "av_log_format_line2", &formatLogLine);
    Resolve(handle, "av_version_info", &versionInfo);
    Resolve(handle, "avutil_version", &version);
    Resolve(handle, "av_log_set_callback", &m_setLogCallback);
    Resolve(handle, "av_log_default_callback", &m_defaultLogCallback);
}

const AvutilLibrary& AvutilLibrary::Get()
{
    static const AvutilLibrary library;
    static std::once_flag routed;
    std::call_once(routed, [] {
        std::lock_guard lock(g_routeMutex);
        g_loaded = &library;
        library.applyRoute(g_route);
    });
    return library;
}

void AvutilLibrary::RouteLog(LogCallback callback)
{
    {
        std::lock_guard lock(g_routeMutex);
        g_route = callback;
        if (g_loaded != nullptr) {
            g_loaded->applyRoute(callback);
            return;
        }
    }
    // Mapped already by something that links it: route its lines now rather than on first use here.
    if (IsMapped()) {
        Get();
    }
}

void AvutilLibrary::applyRoute(LogCallback callback) const
{
    m_setLogCallback(callback != nullptr ? callback : m_defaultLogCallback);
}

} // namespace KorosCapture
