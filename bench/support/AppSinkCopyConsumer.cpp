/*
 * Runs a live GStreamer test pipeline and copies its BGRA frames into one buffer that is allocated
 * up front and reused for every frame. start() builds the pipeline from a text description, sets
 * it playing and launches the thread, which runs pullLoop() until stop() raises the shared flag.
 * The thread publishes its results through two atomic counters, frames copied and CPU time used,
 * so they can be read while it runs.
 */
#include "support/AppSinkCopyConsumer.h"

#include "support/CpuClock.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstring>

namespace KorosBench {

namespace {

// As many buffers as the device source's video appsink keeps.
constexpr int SINK_BUFFERS = 2;
// Bounds how long an idle pull blocks, and so how long stop() waits for the loop to look at
// m_stopping again: about 100 ms.
constexpr GstClockTime PULL_TIMEOUT = 100 * GST_MSECOND;

} // namespace

AppSinkCopyConsumer::AppSinkCopyConsumer(int width, int height, int fps, const std::string& pattern)
    : m_width(width)
    , m_height(height)
    , m_fps(fps)
    , m_pattern(pattern)
    , m_buffer(new unsigned char[static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4])
{
    // Mapped now, as an application's long-lived frame buffer would be.
    std::memset(m_buffer.get(), 0, static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
}

AppSinkCopyConsumer::~AppSinkCopyConsumer()
{
    // Must come before the references are dropped: the thread pulls from m_sink, and GStreamer
    // wants an element in the NULL state before its last reference goes.
    stop();
    if (m_sink != nullptr) {
        gst_object_unref(m_sink);
    }
    if (m_pipeline != nullptr) {
        gst_object_unref(m_pipeline);
    }
}

bool AppSinkCopyConsumer::start(std::string& failure)
{
    const std::string description = "videotestsrc is-live=true pattern=" + m_pattern +
                                    " ! video/x-raw,format=BGRA,width=" + std::to_string(m_width) +
                                    ",height=" + std::to_string(m_height) + ",framerate=" + std::to_string(m_fps) +
                                    "/1 ! videoconvert ! appsink name=sink caps=video/x-raw,format=BGRA sync=false"
                                    " max-buffers=" + std::to_string(SINK_BUFFERS) + " drop=true enable-last-sample=false";
    GError* error = nullptr;
    m_pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
        failure = error->message;
        g_error_free(error);
        return false;
    }
    // Returns a reference of its own, which the destructor gives back separately from the
    // pipeline's.
    m_sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "sink");
    if (m_sink == nullptr) {
        failure = "the pipeline has no appsink";
        return false;
    }
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        failure = "the pipeline does not start";
        return false;
    }
    m_thread = std::thread([this] { pullLoop(); });
    return true;
}

void AppSinkCopyConsumer::stop()
{
    m_stopping.store(true);
    if (m_thread.joinable()) {
        // Joining first means no pull is in progress when the pipeline is shut down below.
        m_thread.join();
    }
    if (m_pipeline != nullptr) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
    }
}

void AppSinkCopyConsumer::pullLoop()
{
    const std::size_t rowBytes = static_cast<std::size_t>(m_width) * 4;
    while (!m_stopping.load()) {
        const std::int64_t start = ThreadCpuNanoseconds();
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), PULL_TIMEOUT);
        if (sample == nullptr) {
            // A pull that times out still costs CPU time, so it is added as well; the blocked wait
            // itself does not count on a thread CPU clock.
            m_cpuNanoseconds.fetch_add(ThreadCpuNanoseconds() - start, std::memory_order_relaxed);
            continue;
        }
        GstVideoInfo info;
        GstVideoFrame frame;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))
            && gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            const auto* source = static_cast<const unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
            // Never more rows than m_buffer was sized for, nor more than the frame holds.
            const auto rows = std::min<std::size_t>(static_cast<std::size_t>(m_height), GST_VIDEO_FRAME_HEIGHT(&frame));
            if (stride == rowBytes) {
                std::memcpy(m_buffer.get(), source, rows * rowBytes);
            } else {
                // Rows may be padded: at width 1918 a row has 7672 bytes, and with a stride of
                // 7680 the source advances 8 bytes more per row than the packed destination.
                for (std::size_t row = 0; row < rows; ++row) {
                    std::memcpy(m_buffer.get() + row * rowBytes, source + row * stride, rowBytes);
                }
            }
            gst_video_frame_unmap(&frame);
            m_frames.fetch_add(1, std::memory_order_relaxed);
        }
        gst_sample_unref(sample);
        m_cpuNanoseconds.fetch_add(ThreadCpuNanoseconds() - start, std::memory_order_relaxed);
    }
}

} // namespace KorosBench
