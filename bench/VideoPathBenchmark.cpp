#include "support/CountingStreamObserver.h"
#include "support/CpuClock.h"
#include "support/FrameCopyRegion.h"
#include "support/VideoSampleRing.h"

#include "CaptureAVF/CaptureStreams/Implementation/VideoDataOutputSampleBufferDelegate.h"

#include <Conf/IFormatCodecVideo.h>
#include <Interfaces/StreamSplitter.h>
#include <PixFmt.h>
#include <Proc/IDataVideo.h>
#include <Proc/IStreamVideo.h>
#include <Time/MonotonicChronometer.h>

#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>

namespace {

using KorosBench::FrameCopyRegion;
using KorosBench::VideoSampleRing;
using Pellix::SP;
using Pellix::Conf::IFormatCodecVideo;
using Pellix::Proc::IDataVideo;
using Pellix::Proc::IStreamVideo;

struct FrameSize {
    const char* name;
    std::size_t width;
    std::size_t height;

    std::size_t frameBytes() const { return width * height * 4; }
};

constexpr FrameSize SIZES[] = {
    {"640x480", 640, 480}, {"1280x720", 1280, 720}, {"1920x1080", 1920, 1080}, {"3840x2160", 3840, 2160}};

// Padded rows are what a platform that aligns rows to its own boundaries hands out; they also keep the
// copy from being one block.
constexpr std::size_t ROW_PADDING = 256;

// Frames a consumer that queues frames keeps alive.
constexpr std::size_t HELD_FRAMES = 4;

// Frames warm-up takes before the measurement: the first frames of a size allocate fresh storage.
constexpr std::size_t WARM_UP_FRAMES = 4;

std::size_t ColdBytes()
{
    return 4 * KorosBench::LastLevelCacheBytes();
}

// Building a ring writes hundreds of megabytes, so the one in use is kept across the runs of a
// benchmark (and its repetitions).
VideoSampleRing& Ring(std::size_t width, std::size_t height, std::size_t bytesPerRow)
{
    static std::unique_ptr<VideoSampleRing> ring;
    static std::string key;
    const std::string wanted = std::to_string(width) + "x" + std::to_string(height) + "/" + std::to_string(bytesPerRow);
    if (!ring || key != wanted) {
        ring.reset();
        ring = std::make_unique<VideoSampleRing>(width, height, bytesPerRow, ColdBytes());
        key = wanted;
    }
    return *ring;
}

FrameCopyRegion& Region(int index, std::size_t frameBytes)
{
    static std::unique_ptr<FrameCopyRegion> regions[3];
    static std::size_t sizes[3] = {};
    if (!regions[index] || sizes[index] != frameBytes) {
        regions[index].reset();
        regions[index] = std::make_unique<FrameCopyRegion>(frameBytes, ColdBytes());
        sizes[index] = frameBytes;
    }
    return *regions[index];
}

// Where a reference copy writes: each frame into the next slot of memory out of the cache (cold), or
// every frame into the same slot, as the capture path writes into recycled plane storage (like for like).
enum class Destination { Cold, Recycled };

// A frame copied from memory out of the cache into memory that is already mapped, cold or recycled; with
// two copies (cold), what converting through an intermediate copy would cost at best.
void FrameMemcpy(benchmark::State& state, FrameSize size, int copies, Destination destination)
{
    const std::size_t bytes = size.frameBytes();
    FrameCopyRegion& source = Region(0, bytes);
    FrameCopyRegion& first = Region(1, bytes);
    FrameCopyRegion* second = copies == 2 ? &Region(2, bytes) : nullptr;
    std::size_t slot = 0;
    for (auto _ : state) {
        unsigned char* const target = first.slot(destination == Destination::Recycled ? 0 : slot);
        std::memcpy(target, source.slot(slot), bytes);
        if (second != nullptr) {
            std::memcpy(second->slot(slot), target, bytes);
        }
        benchmark::ClobberMemory();
        ++slot;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// One delivered sample buffer through the plug-in's video delegate (conversion, stamping, splitter
// pass) to one host stream's OnFrame, on the calling thread as the capture queue would run it. The
// consumer lets go of each frame at once, or keeps the last `held` frames (as one that queues frames for
// an encoder does), so that the frames' storage rotates through memory out of the cache.
void VideoPath(benchmark::State& state, FrameSize size, bool padded, std::size_t held)
{
    VideoSampleRing& ring = Ring(size.width, size.height, size.width * 4 + (padded ? ROW_PADDING : 0));

    const SP<IFormatCodecVideo> format = IFormatCodecVideo::Create();
    format->InitByPixelAspect(static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), 1, 1);
    format->SetFrameRate(60, 1);
    format->SetPixelFormat(Pellix::PIX_FMT_BGRA);
    const SP<Koros::StreamSplitter<IStreamVideo>> splitter(new Koros::StreamSplitter<IStreamVideo>());
    splitter->SetFormatCodec(format);
    std::deque<SP<const IDataVideo>> kept;
    KorosBench::CountingStreamObserver<IDataVideo> consumer([&kept, held](const SP<const IDataVideo>& frame) {
        if (held == 0) {
            return;
        }
        kept.push_back(frame);
        if (kept.size() > held) {
            kept.pop_front();
        }
    });
    const SP<IStreamVideo> stream = splitter->GetStream("bench", &consumer);
    const SP<Koros::IStreamSplitter<IStreamVideo>> storage(splitter);
    const std::shared_ptr<const Pellix::Time::IChronometer> clock = std::make_shared<Pellix::Time::MonotonicChronometer>();
    const auto delegate = NSRef<Koros::AVF::VideoDataOutputSampleBufferDelegate>::adopt(
        Koros::AVF::VideoDataOutputSampleBufferDelegate::alloc()->initWithStorage(&storage, &format, &clock));

    for (std::size_t i = 0; i < WARM_UP_FRAMES + held; ++i) {
        delegate->captureOutputDidOutputSampleBuffer(nullptr, ring.next(), nullptr);
    }
    const std::int64_t faults = KorosBench::ThreadMinorFaults();
    for (auto _ : state) {
        delegate->captureOutputDidOutputSampleBuffer(nullptr, ring.next(), nullptr);
    }
    state.counters["minor_faults_per_frame"] =
        benchmark::Counter(static_cast<double>(KorosBench::ThreadMinorFaults() - faults), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size.frameBytes()));
    if (consumer.frames() != static_cast<std::int64_t>(WARM_UP_FRAMES + held + state.iterations())) {
        state.SkipWithError("the consumer did not receive every frame");
    }
    kept.clear();
    splitter->Terminate();
}

} // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    benchmark::Initialize(&argc, argv);
    for (const FrameSize& size : SIZES) {
        const std::string name(size.name);
        benchmark::RegisterBenchmark(("memcpy_one_copy/" + name).c_str(), FrameMemcpy, size, 1, Destination::Cold)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
        benchmark::RegisterBenchmark(("memcpy_recycled/" + name).c_str(), FrameMemcpy, size, 1,
                                     Destination::Recycled)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
        benchmark::RegisterBenchmark(("memcpy_two_copies/" + name).c_str(), FrameMemcpy, size, 2, Destination::Cold)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
        benchmark::RegisterBenchmark(("video_path/" + name + "/tight").c_str(), VideoPath, size, false, 0)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
        benchmark::RegisterBenchmark(("video_path/" + name + "/padded").c_str(), VideoPath, size, true, 0)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
        benchmark::RegisterBenchmark(("video_path/" + name + "/tight_held4").c_str(), VideoPath, size, false, HELD_FRAMES)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
