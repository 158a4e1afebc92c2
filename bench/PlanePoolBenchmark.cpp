#include "support/CpuClock.h"

#include <Proc/DataVideoFF.h>
#include <Proc/Plane.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Pellix::SP;
using Pellix::Proc::DataVideoFF;
using Pellix::Proc::IDataVideo;

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
// A recording queue's budget at 1080p30: one second of frames.
constexpr std::size_t QUEUED_FRAMES = 30;

// One lag of a recording's encoder: the capture thread fills a whole queue of frames, writing every
// byte as the capture conversion does, then the encoder catches up and releases them all. Minor faults
// per frame are those of the capture thread.
void EncoderLag(benchmark::State& state, bool poolCoversQueue)
{
    const Pellix::Conf::FrameInfo info{WIDTH, HEIGHT, 1, 1};
    const std::size_t frameBytes = std::size_t{WIDTH} * HEIGHT * 4;
    DataVideoFF::ReleaseRecycledStorage();
    DataVideoFF::KeepRecycledStorageFor(Pellix::PIX_FMT_BGRA, info, poolCoversQueue ? QUEUED_FRAMES * frameBytes : 0);
    std::vector<SP<IDataVideo>> queue;
    const auto lag = [&] {
        for (std::size_t i = 0; i < QUEUED_FRAMES; ++i) {
            queue.push_back(DataVideoFF::Create(Pellix::PIX_FMT_BGRA, info));
            const auto plane = queue.back()->GetPlane(0);
            std::memset(plane.data, static_cast<int>(i), static_cast<std::size_t>(plane.stride) * plane.height);
        }
        queue.clear();
    };
    lag();
    const std::int64_t faults = KorosBench::ThreadMinorFaults();
    for (auto _ : state) {
        lag();
    }
    state.counters["minor_faults_per_frame"] =
        benchmark::Counter(static_cast<double>(KorosBench::ThreadMinorFaults() - faults) / QUEUED_FRAMES,
                           benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * QUEUED_FRAMES * frameBytes));
    DataVideoFF::KeepRecycledStorageFor(Pellix::PIX_FMT_BGRA, info, 0);
    DataVideoFF::ReleaseRecycledStorage();
}

const bool REGISTERED = [] {
    for (const bool covers : {false, true}) {
        benchmark::RegisterBenchmark((std::string("encoder_lag/") + (covers ? "pool_covers_queue" : "default_pool")
                                      + "/1920x1080")
                                         .c_str(),
                                     EncoderLag, covers)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
