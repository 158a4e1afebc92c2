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

void SetCounters(benchmark::State& state, double frames, double seconds, double fps, double processCpu, double pathCpu)
{
    state.counters["delivered_frames"] = frames;
    state.counters["delivered_per_expected"] = seconds > 0 ? frames / (seconds * fps) : 0;
    state.counters["cpu_per_frame_ms"] = frames > 0 ? processCpu / frames / 1e6 : 0;
    state.counters["consumer_cpu_per_frame_ms"] = frames > 0 ? pathCpu / frames / 1e6 : 0;
}

// The GStreamer camera through the platform's GStreamer source and the plug-in into one host stream:
// CPU per frame of the whole process and of the capture queue (conversion, stamping, splitter pass).
void PluginPath(benchmark::State& state, PeerCase peer)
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
    TappedCaptureSession::Reading start{};
    TappedCaptureSession::Reading end{};
    for (auto _ : state) {
        TappedCaptureSession capture(camera, peer.width, peer.height, peer.fps);
        std::string failure;
        if (!capture.start(failure)) {
            state.SkipWithError(("skipped: " + failure).c_str());
            return;
        }
        std::this_thread::sleep_for(WARM_UP);
        start = capture.read();
        std::this_thread::sleep_for(MEASURED);
        end = capture.read();
        state.SetIterationTime(std::chrono::duration<double>(end.time - start.time).count());
        capture.stop();
    }
    SetCounters(state, static_cast<double>(end.frames - start.frames),
                std::chrono::duration<double>(end.time - start.time).count(), peer.fps,
                static_cast<double>(end.processCpuNanoseconds - start.processCpuNanoseconds),
                static_cast<double>(end.pluginCpuNanoseconds - start.pluginCpuNanoseconds));
}

// The same camera pattern through a plain pipeline into an appsink whose consumer copies every frame.
void AppSinkPath(benchmark::State& state, PeerCase peer)
{
    double frames = 0;
    double seconds = 0;
    double processCpu = 0;
    double pullCpu = 0;
    for (auto _ : state) {
        AppSinkCopyConsumer consumer(peer.width, peer.height, peer.fps, BenchCameraProvider::TEST_PATTERN);
        std::string failure;
        if (!consumer.start(failure)) {
            state.SkipWithError(("skipped: " + failure).c_str());
            return;
        }
        std::this_thread::sleep_for(WARM_UP);
        const auto startTime = std::chrono::steady_clock::now();
        const std::int64_t startFrames = consumer.frames();
        const std::int64_t startProcess = KorosBench::ProcessCpuNanoseconds();
        const std::int64_t startPull = consumer.pullThreadCpuNanoseconds();
        std::this_thread::sleep_for(MEASURED);
        const auto endTime = std::chrono::steady_clock::now();
        frames = static_cast<double>(consumer.frames() - startFrames);
        processCpu = static_cast<double>(KorosBench::ProcessCpuNanoseconds() - startProcess);
        pullCpu = static_cast<double>(consumer.pullThreadCpuNanoseconds() - startPull);
        seconds = std::chrono::duration<double>(endTime - startTime).count();
        state.SetIterationTime(seconds);
        consumer.stop();
    }
    SetCounters(state, frames, seconds, peer.fps, processCpu, pullCpu);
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
        benchmark::RegisterBenchmark(("peer_plugin/" + name).c_str(), PluginPath, peer)
            ->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("peer_appsink/" + name).c_str(), AppSinkPath, peer)
            ->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
