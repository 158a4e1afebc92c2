#include "sources/simulated/TestPattern.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using KorosPlatform::TestPattern;

struct FrameSize {
    const char* name;
    std::size_t width;
    std::size_t height;
};

constexpr FrameSize SIZES[] = {{"1920x1080", 1920, 1080}, {"3840x2160", 3840, 2160}};

// The simulated camera paints each frame into a buffer a capture session recycles; the reference is one
// copy of a whole frame into such a buffer, the least any delivery of a fresh picture costs.
void Painting(benchmark::State& state, FrameSize size)
{
    const TestPattern pattern(size.width, size.height, kCVPixelFormatType_32BGRA);
    std::vector<std::uint8_t> destination(size.width * size.height * 4);
    std::uint64_t frameIndex = 0;
    for (auto _ : state) {
        pattern.paint(destination.data(), size.width * 4, frameIndex++);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * destination.size()));
}

void OneCopy(benchmark::State& state, FrameSize size)
{
    std::vector<std::uint8_t> source(size.width * size.height * 4, 0x40);
    std::vector<std::uint8_t> destination(source.size());
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * destination.size()));
}

const bool REGISTERED = [] {
    for (const FrameSize& size : SIZES) {
        // Interleaved per size, so that both sides of a ratio meet the same load on a shared machine.
        benchmark::RegisterBenchmark((std::string("simulated_picture/") + size.name).c_str(), Painting, size)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
        benchmark::RegisterBenchmark((std::string("simulated_picture_copy/") + size.name).c_str(), OneCopy, size)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
