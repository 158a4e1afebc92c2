#include "support/TappedCaptureSession.h"

#include "CaptureAVF/CaptureDevices/CaptureDevice.h"

#include <Platform/Simulated/Simulation.h>

#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using KorosBench::TappedCaptureSession;
using KorosPlatform::DeviceSpec;
using KorosPlatform::FormatSpec;
using KorosPlatform::Simulation;

struct SessionCase {
    const char* name;
    int width;
    int height;
    int fps;
};

constexpr SessionCase CASES[] = {{"1920x1080@60", 1920, 1080, 60}, {"3840x2160@30", 3840, 2160, 30}};
constexpr auto WARM_UP = std::chrono::milliseconds(500);
// Each repetition measures this many frames' latencies at least, so that its p99 rests on ten samples
// above it; the measured time follows from the frame rate (plus a second for frames that come late),
// and goes on while fewer have come (a camera that drops frames), up to three times as long.
constexpr std::size_t LATENCY_SAMPLES = 1000;
constexpr auto SAMPLE_POLL = std::chrono::milliseconds(100);
const char* const CAMERA_ID = "bench-camera";

int AvailableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// A live simulated camera captured through the plug-in's session into one host stream for a few
// seconds: frames delivered against the frame rate, frames the platform dropped or discarded, CPU per
// frame (the whole process, which includes the simulated camera drawing its test pattern, and the
// plug-in's share on the capture queue, with its page faults), and the time from the platform's
// delivery to OnFrame.
void EndToEnd(benchmark::State& state, SessionCase session)
{
    Simulation& simulation = Simulation::instance();
    simulation.reset();
    simulation.setManualMode(false);
    simulation.setDevices({DeviceSpec{CAMERA_ID, "Bench Camera", {kCMMediaType_Video},
                                      {FormatSpec::video(session.width, session.height, {{1, session.fps}})}}});

    TappedCaptureSession::Reading start{};
    TappedCaptureSession::Reading end{};
    std::int64_t droppedAtStart = 0;
    std::int64_t droppedAtEnd = 0;
    double p50 = 0;
    double p99 = 0;
    std::size_t samples = 0;
    for (auto _ : state) {
        TappedCaptureSession capture(Koros::AVF::CaptureDevice::Create(simulation.deviceWithUniqueID(CAMERA_ID).get()),
                                     session.width, session.height, session.fps);
        std::string failure;
        if (!capture.start(failure)) {
            state.SkipWithError(failure.c_str());
            break;
        }
        std::this_thread::sleep_for(WARM_UP);
        const auto measured = std::chrono::duration<double>(1.0 + static_cast<double>(LATENCY_SAMPLES) / session.fps);
        // Room for every frame of the longest measurement and then some: the samples' own storage is not
        // the plug-in's page faults.
        capture.tap()->restartLatencies(static_cast<std::size_t>(4 * measured.count() * session.fps));
        droppedAtStart = simulation.droppedVideoBufferCount();
        start = capture.read();
        const auto measuringSince = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(measured);
        while (capture.tap()->latencies().count() < LATENCY_SAMPLES
               && std::chrono::steady_clock::now() - measuringSince < 3 * measured) {
            std::this_thread::sleep_for(SAMPLE_POLL);
        }
        end = capture.read();
        samples = capture.tap()->latencies().count();
        droppedAtEnd = simulation.droppedVideoBufferCount();
        p50 = capture.tap()->latencies().percentile(0.50);
        p99 = capture.tap()->latencies().percentile(0.99);
        state.SetIterationTime(std::chrono::duration<double>(end.time - start.time).count());
        capture.stop();
    }
    simulation.reset();

    const double seconds = std::chrono::duration<double>(end.time - start.time).count();
    const auto delivered = static_cast<double>(end.frames - start.frames);
    const double expected = seconds * session.fps;
    const auto calls = static_cast<double>(end.pluginCalls - start.pluginCalls);
    state.counters["cpus"] = AvailableCpus();
    state.counters["expected_frames"] = expected;
    state.counters["delivered_frames"] = delivered;
    state.counters["delivered_per_expected"] = expected > 0 ? delivered / expected : 0;
    state.counters["skipped_frames"] = static_cast<double>(droppedAtEnd - droppedAtStart);
    state.counters["consumer_skipped"] = static_cast<double>(end.consumerSkipped - start.consumerSkipped);
    state.counters["cpu_per_frame_ms"] =
        delivered > 0 ? static_cast<double>(end.processCpuNanoseconds - start.processCpuNanoseconds) / delivered / 1e6 : 0;
    state.counters["plugin_cpu_per_frame_ms"] =
        calls > 0 ? static_cast<double>(end.pluginCpuNanoseconds - start.pluginCpuNanoseconds) / calls / 1e6 : 0;
    state.counters["plugin_minor_faults_per_frame"] =
        calls > 0 ? static_cast<double>(end.pluginMinorFaults - start.pluginMinorFaults) / calls : 0;
    state.counters["latency_p50_ms"] = p50 / 1e6;
    state.counters["latency_p99_ms"] = p99 / 1e6;
    state.counters["latency_samples"] = static_cast<double>(samples);
}

} // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    // The simulated devices, chosen before anything asks for a device.
    setenv("KOROS_DEVICE_SOURCE", "simulated", 1);
    benchmark::Initialize(&argc, argv);
    for (const SessionCase& session : CASES) {
        benchmark::RegisterBenchmark((std::string("end_to_end/") + session.name).c_str(), EndToEnd, session)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
