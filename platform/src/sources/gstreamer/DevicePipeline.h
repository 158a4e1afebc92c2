#pragma once

#include "AppSinkReader.h"
#include "DevicePipelineConfig.h"
#include "DevicePipelineObserver.h"
#include "GstHandle.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace KorosPlatform {

// One device's capture pipeline:
//   device element -> capsfilter (the active format, fixed) [-> jpegdec] -> videoconvert -> appsink
//                  -> capsfilter (the active format, fixed) -> audioconvert -> appsink
// with a bus thread of its own and one reader thread per appsink. YUY2, NV12 and JPEG (decoded to
// I420) pass videoconvert untouched and the video reader converts them to BGRA (BgraConversion). It owns the pipeline (and through
// it the elements), the readers and the bus thread; the config keeps the device record alive.
// The pipeline runs on the
// clock it is given, so that the presentation times of all pipelines of a session (clock time:
// base time plus running time) share one time base and survive a rebuild.
class DevicePipeline {
public:
    static constexpr std::chrono::seconds StartTimeout{10};
    // Once playing, a branch that delivers nothing for this long, or for StallFrames frame
    // durations when that is longer, fails the run (a daemon that died leaves the source silent).
    static constexpr std::chrono::milliseconds StallTimeout{2000};
    static constexpr std::int64_t StallFrames = 10;
    static constexpr guint VideoSinkBuffers = 2;
    static constexpr guint AudioSinkBuffers = 64;

    // clock is retained; observer must outlive the pipeline.
    DevicePipeline(DevicePipelineConfig config, GstClock* clock, DevicePipelineObserver& observer);
    ~DevicePipeline();

    DevicePipeline(const DevicePipeline&) = delete;
    DevicePipeline& operator=(const DevicePipeline&) = delete;

    // Creates and links the elements; false with the reason when that is not possible.
    bool build(std::string& failure);
    // Starts the threads and asks for PLAYING; false with the reason when the change fails at once.
    bool play(std::string& failure);
    // Stops the threads and sets the pipeline to NULL; after it no observer call runs. Not from
    // the pipeline's own threads. Idempotent.
    void shutdown();

    const DevicePipelineConfig& config() const { return m_config; }
    GstElement* element() const { return m_pipeline.get(); }

private:
    GstHandle<GstElement> make(const char* factoryName, std::string& failure);
    bool buildVideoBranch(std::string& failure);
    bool buildAudioBranch(std::string& failure);
    bool linkSource(std::string& failure);
    // Links pad to the branch it feeds, if any is still open; on the thread that adds the pad.
    bool linkPad(GstPad* pad);
    static void padAdded(GstElement* element, GstPad* pad, gpointer self);

    // Runs on the bus thread.
    void busLoop();
    void handleMessage(GstMessage* message);
    void handleQos(GstMessage* message);
    void fail(const std::string& reason);
    void checkForStall();
    std::chrono::milliseconds stallLimit() const;
    static std::int64_t now();

    const DevicePipelineConfig m_config;
    GstHandle<GstClock> m_clock;
    DevicePipelineObserver& m_observer;

    GstHandle<GstElement> m_pipeline;
    GstHandle<GstElement> m_source;
    GstHandle<GstElement> m_videoHead;
    GstHandle<GstElement> m_audioHead;
    GstHandle<GstCaps> m_videoCaptureCaps;
    GstHandle<GstCaps> m_audioCaptureCaps;
    gulong m_padAddedHandler = 0;

    std::mutex m_linkMutex;
    bool m_videoLinked = false;
    bool m_audioLinked = false;

    std::unique_ptr<AppSinkReader> m_videoReader;
    std::unique_ptr<AppSinkReader> m_audioReader;

    // steady_clock nanoseconds of each branch's last buffer (or drop report), written by its reader thread.
    std::atomic<std::int64_t> m_lastVideo{0};
    std::atomic<std::int64_t> m_lastAudio{0};

    std::atomic<bool> m_stopping{false};
    bool m_shutDown = false;
    std::thread m_busThread;
    // Bus thread only, after play() started it.
    std::chrono::steady_clock::time_point m_playRequested;
    std::int64_t m_playingSince = 0;
    bool m_playing = false;
    bool m_failed = false;
    std::map<const GstObject*, guint64> m_qosDropped;
};

} // namespace KorosPlatform
