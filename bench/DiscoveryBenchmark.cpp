#include "support/AlternatingBlocks.h"

#include "CaptureAVF/CaptureDevices/DeviceMonitor.h"
#include "CaptureAVF/CaptureSettings/CaptureSettingsFactory.h"
#include "CaptureAVF/CaptureSettings/VideoCaptureSettings.h"

#include <Interfaces/CaptureType.h>
#include <Interfaces/IDeviceMonitor.h>
#include <Interfaces/IVideoCaptureSettings.h>

#include <Platform/AVFoundation/AVCaptureDevice.h>
#include <Platform/AVFoundation/AVCaptureDeviceFormat.h>
#include <Platform/Foundation/NSArray.h>
#include <Platform/Simulated/Simulation.h>

#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using KorosPlatform::DeviceSpec;
using KorosPlatform::FormatSpec;
using KorosPlatform::Simulation;
using Pellix::SP;

constexpr int DEVICE_COUNTS[] = {1, 10, 100, 1000};
constexpr int SETTING_COUNTS[] = {10, 100, 1000, 10000};

// Twenty formats, as a capable camera lists them: eight sizes, each at up to 30 and up to 60 frames a
// second (equal frame descriptions, so one of each pair is a duplicate), and four audio formats.
std::vector<FormatSpec> CameraFormats()
{
    const std::pair<int, int> sizes[] = {{640, 480},   {800, 600},   {1024, 768},  {1280, 720},
                                         {1280, 960},  {1600, 1200}, {1920, 1080}, {3840, 2160}};
    std::vector<FormatSpec> formats;
    for (const auto& [width, height] : sizes) {
        formats.push_back(FormatSpec::video(width, height, {{1, 30}}));
        formats.push_back(FormatSpec::video(width, height, {{1, 60}}));
    }
    for (const double rate : {48000.0, 44100.0}) {
        formats.push_back(FormatSpec::audio(rate, 2));
        formats.push_back(FormatSpec::audio(rate, 1));
    }
    return formats;
}

std::vector<DeviceSpec> Devices(int count)
{
    const std::vector<FormatSpec> formats = CameraFormats();
    std::vector<DeviceSpec> devices;
    for (int i = 0; i < count; ++i) {
        devices.push_back(DeviceSpec{"bench-camera-" + std::to_string(i), "Bench Camera " + std::to_string(i),
                                     {kCMMediaType_Video}, formats});
    }
    return devices;
}

// Creating a device monitor over that many simulated devices: enumeration, one capture device with
// its settings per device, and the notification subscriptions. Only the creation is timed.
void MonitorCreation(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    Simulation::instance().setDevices(Devices(count));
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SP<Koros::IDeviceMonitor> monitor = Koros::AVF::DeviceMonitor::Create(SP<Koros::IDeviceListener>());
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        listed = monitor->availableDevices(Koros::CaptureType::CAPTURE_AUDIO_VIDEO).size();
        monitor.reset();
    }
    if (listed != static_cast<std::size_t>(count)) {
        state.SkipWithError("the monitor did not list every device");
    }
    state.counters["formats"] = static_cast<double>(count) * 20;
    Simulation::instance().reset();
}

// That many video settings in a shuffled order, every frame size twice (at 30 and at 60 frames a
// second), so half of them are duplicates.
std::vector<SP<Koros::IVideoCaptureSettings>> VideoSettings(int count)
{
    std::vector<FormatSpec> formats;
    for (int i = 0; i < count; ++i) {
        const int size = i / 2;
        formats.push_back(FormatSpec::video(160 + 16 * (size % 100), 120 + 8 * (size / 100), {{1, i % 2 == 0 ? 30 : 60}}));
    }
    std::shuffle(formats.begin(), formats.end(), std::mt19937(7));
    Simulation::instance().setDevices({DeviceSpec{"bench-formats", "Bench Formats", {kCMMediaType_Video}, formats}});
    const NSRef<AVCaptureDevice> device = Simulation::instance().deviceWithUniqueID("bench-formats");
    std::vector<SP<Koros::IVideoCaptureSettings>> settings;
    for (AVCaptureDeviceFormat* format : device->formats()->objectsOfType<AVCaptureDeviceFormat>()) {
        settings.push_back(Koros::AVF::VideoCaptureSettings::Create(format));
    }
    return settings;
}

// Sorting and de-duplicating that many video settings; the copy of the list it works on is not timed.
void RemoveDuplicates(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::vector<SP<Koros::IVideoCaptureSettings>> prepared = VideoSettings(count);
    std::size_t kept = 0;
    for (auto _ : state) {
        std::vector<SP<Koros::IVideoCaptureSettings>> settings = prepared;
        const auto start = std::chrono::steady_clock::now();
        Koros::AVF::RemoveDuplicates(settings);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        kept = settings.size();
    }
    if (kept != static_cast<std::size_t>(count + 1) / 2) {
        state.SkipWithError("RemoveDuplicates kept an unexpected number of settings");
    }
    Simulation::instance().reset();
}

// Growth from 1000 to 10,000 settings against n log n, the two sizes in alternating blocks of one
// benchmark, so that both meet the same machine; the copies they work on are not timed.
void RemoveDuplicatesGrowth(benchmark::State& state)
{
    const std::vector<SP<Koros::IVideoCaptureSettings>> large = VideoSettings(10000);
    const std::vector<SP<Koros::IVideoCaptureSettings>> small = VideoSettings(1000);
    const auto removal = [](const std::vector<SP<Koros::IVideoCaptureSettings>>& prepared) {
        std::vector<SP<Koros::IVideoCaptureSettings>> settings = prepared;
        const auto start = std::chrono::steady_clock::now();
        Koros::AVF::RemoveDuplicates(settings);
        const auto end = std::chrono::steady_clock::now();
        return settings.size() == (prepared.size() + 1) / 2 ? std::chrono::duration<double>(end - start).count() : -1.0;
    };
    bool kept = true;
    KorosBench::AlternateBlocks(
        state, "large_per_small", 1,
        [&] {
            const double seconds = removal(large);
            kept = kept && seconds >= 0;
            return seconds;
        },
        [&] {
            const double seconds = removal(small);
            kept = kept && seconds >= 0;
            return seconds;
        });
    const auto nLogN = [](double n) { return n * std::log(n); };
    state.counters["growth_per_nlogn"] = state.counters["large_per_small"] * nLogN(1000) / nLogN(10000);
    if (!kept) {
        state.SkipWithError("RemoveDuplicates kept an unexpected number of settings");
    }
    Simulation::instance().reset();
}

} // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    // The simulated devices, chosen before anything asks for a device.
    setenv("KOROS_DEVICE_SOURCE", "simulated", 1);
    benchmark::Initialize(&argc, argv);
    for (const int count : DEVICE_COUNTS) {
        benchmark::RegisterBenchmark("monitor_creation", MonitorCreation)
            ->Arg(count)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    for (const int count : SETTING_COUNTS) {
        benchmark::RegisterBenchmark("remove_duplicates", RemoveDuplicates)
            ->Arg(count)->UseManualTime()->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("remove_duplicates_growth", RemoveDuplicatesGrowth)
        ->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
