/*
 * Initialises GStreamer once per process and answers whether an element factory is installed,
 * turning a missing one into a single log line that names its package.
 */
#include "GstRuntime.h"

#include "GstHandle.h"

#include <glog/logging.h>

#include <mutex>
#include <set>

namespace KorosPlatform {

bool GstRuntime::initialize()
{
    // The static's initialiser runs once even with concurrent first callers, so a failure is
    // remembered too and not retried.
    static const bool initialized = [] {
        GstHandle<GError> error;
        if (!gst_init_check(nullptr, nullptr, error.out())) {
            LOG(ERROR) << "GStreamer could not be initialised: " << (error ? error->message : "unknown error");
            return false;
        }
        return true;
    }();
    return initialized;
}

bool GstRuntime::hasElement(const char* factoryName)
{
    GstHandle<GstElementFactory> factory = GstHandle<GstElementFactory>::adopt(gst_element_factory_find(factoryName));
    if (factory) {
        return true;
    }
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    // insert reports true only for a name not yet in the set, so later misses of the same element
    // return false silently.
    if (reported.insert(factoryName).second) {
        LOG(ERROR) << "GStreamer plugin missing: the element \"" << factoryName << "\" is not installed (package "
                   << packageOf(factoryName) << ")";
    }
    return false;
}

std::string GstRuntime::packageOf(const std::string& factoryName)
{
    if (factoryName == "jpegdec" || factoryName == "v4l2src") {
        return "gstreamer1.0-plugins-good";
    }
    if (factoryName == "pipewiresrc") {
        return "gstreamer1.0-pipewire";
    }
    // videoconvert, audioconvert, audioresample, appsink, capsfilter's siblings.
    return factoryName == "capsfilter" || factoryName == "queue" ? "libgstreamer1.0-0" : "gstreamer1.0-plugins-base";
}

} // namespace KorosPlatform
