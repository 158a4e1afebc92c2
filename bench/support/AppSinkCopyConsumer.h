#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

typedef struct _GstElement GstElement;

namespace KorosBench {

// What a Linux host would write instead of using the plug-in: a GStreamer pipeline of the same shape
// as the device source's (live videotestsrc, capsfilter, videoconvert, appsink without sync that drops
// when behind) and one thread that pulls every sample and copies its BGRA rows into an application
// buffer. Owns the pipeline, the thread and the buffer.
class AppSinkCopyConsumer {
public:
    AppSinkCopyConsumer(int width, int height, int fps, const std::string& pattern);
    ~AppSinkCopyConsumer();

    AppSinkCopyConsumer(const AppSinkCopyConsumer&) = delete;
    AppSinkCopyConsumer& operator=(const AppSinkCopyConsumer&) = delete;

    // False (with the reason) when the pipeline cannot be built or does not start.
    bool start(std::string& failure);
    void stop();

    // Read from any thread.
    std::int64_t frames() const { return m_frames.load(std::memory_order_relaxed); }
    std::int64_t pullThreadCpuNanoseconds() const { return m_cpuNanoseconds.load(std::memory_order_relaxed); }

private:
    // Runs on the pull thread.
    void pullLoop();

    const int m_width;
    const int m_height;
    const int m_fps;
    const std::string m_pattern;
    GstElement* m_pipeline = nullptr;
    GstElement* m_sink = nullptr;
    std::unique_ptr<unsigned char[]> m_buffer;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::int64_t> m_frames{0};
    std::atomic<std::int64_t> m_cpuNanoseconds{0};
};

} // namespace KorosBench
