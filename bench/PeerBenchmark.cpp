#include "support/AppSinkCopyConsumer.h"
#include "support/BenchCameraProvider.h"
#include "support/CpuClock.h"
#include "support/TappedCaptureSession.h"

#include "CaptureAVF/CaptureDevices/DeviceMonitor.h"

#include <Interfaces/CaptureType.h>
#include <Interfaces/IDeviceMonitor.h>

#include <Platform/Simulated/Simulation.h>

#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <optional>
#include <string>
#include <thread>

namespace {

using KorosBench::AppSinkCopyConsumer;
using KorosBench::BenchCameraProvider;
using KorosBench::TappedCaptureSession;
using Pellix::SP;

struct PeerCase {
    const char* name;
    int width;
    int height;
    int fps;
};

constexpr PeerCase CASES[] = {{"1920x1080@60", 1920, 1080, 60}, {"3840x2160@30", 3840, 2160, 30}};
constexpr auto WARM_UP = std::chrono::milliseconds(500);
constexpr auto MEASURED = std::chrono::seconds(3);

bool g_providerRegistered = false;

// Why the plug-in's GStreamer path cannot be measured here, or empty when it can.
std::string GStreamerPathUnavailable()
{
    if (!g_providerRegistered) {
        return "skipped: the benchmark camera could not be registered with GStreamer";
    }
    if (KorosPlatform::Simulation::instance().isActive()) {
        return "skipped: this build has no GStreamer device source (the simulated one is active)";
    }
    return {};
}

SP<Koros::ICaptureDevice> BenchCamera()
{
    const SP<Koros::IDeviceMonitor> monitor = Koros::AVF::DeviceMonitor::Create(SP<Koros::IDeviceListener>());
    for (const SP<Koros::ICaptureDevice>& device : monitor->availableDevices(Koros::CaptureType::CAPTURE_VIDEO)) {
        if (device->GetDisplayName() == BenchCameraProvider::DISPLAY_NAME) {
            return device;
        }
    }
    return nullptr;
}

// One side's run: frames delivered over the measured time, CPU of the whole process and of the thread
// that hands frames to the consumer.
struct SideReading {
    double frames = 0;
    double seconds = 0;
    double processCpu = 0;
    double consumerCpu = 0;

    double cpuPerFrameMs() const { return frames > 0 ? processCpu / frames / 1e6 : 0; }
    double consumerCpuPerFrameMs() const { return frames > 0 ? consumerCpu / frames / 1e6 : 0; }
};

// The GStreamer camera through the platform's GStreamer source and the plug-in into one host stream;
// the consumer's thread is the capture queue (conversion, stamping, splitter pass). Empty after
// setting `failure`.
std::optional<SideReading> PluginPath(const SP<Koros::ICaptureDevice>& camera, PeerCase peer, std::string& failure)
{
    TappedCaptureSession capture(camera, peer.width, peer.height, peer.fps);
    if (!capture.start(failure)) {
        return std::nullopt;
    }
    std::this_thread::sleep_for(WARM_UP);
    const TappedCaptureSession::Reading start = capture.read();
    std::this_thread::sleep_for(MEASURED);
    const TappedCaptureSession::Reading end = capture.read();
    capture.stop();
    return SideReading{static_cast<double>(end.frames - start.frames),
                       std::chrono::duration<double>(end.time - start.time).count(),
                       static_cast<double>(end.processCpuNanoseconds - start.processCpuNanoseconds),
                       static_cast<double>(end.pluginCpuNanoseconds - start.pluginCpuNanoseconds)};
}

// The same camera pattern through a plain pipeline into an appsink whose consumer copies every frame.
std::optional<SideReading> AppSinkPath(PeerCase peer, std::string& failure)
{
    AppSinkCopyConsumer consumer(peer.width, peer.height, peer.fps, BenchCameraProvider::TEST_PATTERN);
    if (!consumer.start(failure)) {
        return std::nullopt;
    }
    std::this_thread::sleep_for(WARM_UP);
    const auto startTime = std::chrono::steady_clock::now();
    const std::int64_t startFrames = consumer.frames();
    const std::int64_t startProcess = KorosBench::ProcessCpuNanoseconds();
    const std::int64_t startPull = consumer.pullThreadCpuNanoseconds();
    std::this_thread::sleep_for(MEASURED);
    SideReading reading{static_cast<double>(consumer.frames() - startFrames),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count(),
                        static_cast<double>(KorosBench::ProcessCpuNanoseconds() - startProcess),
                        static_cast<double>(consumer.pullThreadCpuNanoseconds() - startPull)};
    consumer.stop();
    return reading;
}

// One repetition is one pair, the plug-in's path then the appsink's, so that with repetitions the two
// sides alternate (A B A B ...) and drift of the machine reaches both; each pair's ratio is a counter,
// and the report gives their median and spread.
void PeerPair(benchmark::State& state, PeerCase peer)
{
    const std::string unavailable = GStreamerPathUnavailable();
    if (!unavailable.empty()) {
        state.SkipWithError(unavailable.c_str());
        return;
    }
    const SP<Koros::ICaptureDevice> camera = BenchCamera();
    if (!camera) {
        state.SkipWithError("skipped: the GStreamer device source does not list the benchmark camera");
        return;
    }
    std::optional<SideReading> plugin;
    std::optional<SideReading> appsink;
    for (auto _ : state) {
        std::string failure;
        plugin = PluginPath(camera, peer, failure);
        if (plugin) {
            appsink = AppSinkPath(peer, failure);
        }
        if (!plugin || !appsink) {
            state.SkipWithError(("skipped: " + failure).c_str());
            return;
        }
        state.SetIterationTime(plugin->seconds + appsink->seconds);
    }
    state.counters["plugin_delivered_per_expected"] = plugin->frames / (plugin->seconds * peer.fps);
    state.counters["appsink_delivered_per_expected"] = appsink->frames / (appsink->seconds * peer.fps);
    state.counters["plugin_cpu_per_frame_ms"] = plugin->cpuPerFrameMs();
    state.counters["appsink_cpu_per_frame_ms"] = appsink->cpuPerFrameMs();
    state.counters["plugin_per_appsink"] =
        appsink->cpuPerFrameMs() > 0 ? plugin->cpuPerFrameMs() / appsink->cpuPerFrameMs() : 0;
    const double pullThread = appsink->consumerCpuPerFrameMs();
    state.counters["capture_thread_per_pull_thread"] = pullThread > 0 ? plugin->consumerCpuPerFrameMs() / pullThread : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything asks the platform for its device source.
    setenv("KOROS_DEVICE_SOURCE", "gstreamer", 1);
    google::InitGoogleLogging(argv[0]);
    gst_init(&argc, &argv);
    g_providerRegistered = BenchCameraProvider::registerStatically();
    benchmark::Initialize(&argc, argv);
    for (const PeerCase& peer : CASES) {
        const std::string name(peer.name);
        benchmark::RegisterBenchmark(("peer/" + name).c_str(), PeerPair, peer)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
