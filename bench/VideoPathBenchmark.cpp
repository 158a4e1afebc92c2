#include "support/AlternatingBlocks.h"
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
#include <Proc/Plane.h>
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

// Frames of the path, and copies of the reference, in each of their alternating blocks.
constexpr std::int64_t FRAMES_PER_BLOCK = 4;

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

// The copy the path makes: CopyPlane of a tight frame from memory out of the cache into one recycled
// destination (past the cache where the frame is larger than most of it).
void CopyFrameAsThePathDoes(const FrameSize& size, const unsigned char* source, unsigned char* destination)
{
    const std::size_t row = size.width * 4;
    Pellix::Proc::CopyPlane({source, static_cast<long>(row), row, size.height},
                            {destination, static_cast<long>(row), row, size.height});
}

void FrameCopyPlane(benchmark::State& state, FrameSize size)
{
    const std::size_t bytes = size.frameBytes();
    FrameCopyRegion& source = Region(0, bytes);
    FrameCopyRegion& destination = Region(1, bytes);
    std::size_t slot = 0;
    for (auto _ : state) {
        CopyFrameAsThePathDoes(size, source.slot(slot++), destination.slot(0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The plug-in's video delegate feeding one host stream through the splitter, as a capture session sets
// it up; the consumer lets go of each frame at once, or keeps the last `held` frames (as one that queues
// frames for an encoder does), so that the frames' storage rotates through memory out of the cache.
class DelegatePath {
public:
    DelegatePath(const FrameSize& size, std::size_t held)
        : m_format(IFormatCodecVideo::Create())
        , m_splitter(new Koros::StreamSplitter<IStreamVideo>())
        , m_consumer([this, held](const SP<const IDataVideo>& frame) {
            if (held == 0) {
                return;
            }
            m_kept.push_back(frame);
            if (m_kept.size() > held) {
                m_kept.pop_front();
            }
        })
    {
        m_format->InitByPixelAspect(static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), 1, 1);
        m_format->SetFrameRate(60, 1);
        m_format->SetPixelFormat(Pellix::PIX_FMT_BGRA);
        m_splitter->SetFormatCodec(m_format);
        m_stream = m_splitter->GetStream("bench", &m_consumer);
        const SP<Koros::IStreamSplitter<IStreamVideo>> storage(m_splitter);
        const std::shared_ptr<const Pellix::Time::IChronometer> clock =
            std::make_shared<Pellix::Time::MonotonicChronometer>();
        m_delegate = NSRef<Koros::AVF::VideoDataOutputSampleBufferDelegate>::adopt(
            Koros::AVF::VideoDataOutputSampleBufferDelegate::alloc()->initWithStorage(&storage, &m_format, &clock));
    }

    ~DelegatePath()
    {
        m_kept.clear();
        m_splitter->Terminate();
    }

    DelegatePath(const DelegatePath&) = delete;
    DelegatePath& operator=(const DelegatePath&) = delete;

    void deliver(CMSampleBufferRef sampleBuffer) { m_delegate->captureOutputDidOutputSampleBuffer(nullptr, sampleBuffer, nullptr); }
    std::int64_t frames() const { return m_consumer.frames(); }

private:
    SP<IFormatCodecVideo> m_format;
    SP<Koros::StreamSplitter<IStreamVideo>> m_splitter;
    std::deque<SP<const IDataVideo>> m_kept;
    KorosBench::CountingStreamObserver<IDataVideo> m_consumer;
    SP<IStreamVideo> m_stream;
    NSRef<Koros::AVF::VideoDataOutputSampleBufferDelegate> m_delegate;
};

// One delivered sample buffer through the plug-in's video delegate (conversion, stamping, splitter
// pass) to one host stream's OnFrame, on the calling thread as the capture queue would run it.
void VideoPath(benchmark::State& state, FrameSize size, bool padded, std::size_t held)
{
    VideoSampleRing& ring = Ring(size.width, size.height, size.width * 4 + (padded ? ROW_PADDING : 0));
    DelegatePath path(size, held);
    for (std::size_t i = 0; i < WARM_UP_FRAMES + held; ++i) {
        path.deliver(ring.next());
    }
    const std::int64_t faults = KorosBench::ThreadMinorFaults();
    for (auto _ : state) {
        path.deliver(ring.next());
    }
    state.counters["minor_faults_per_frame"] =
        benchmark::Counter(static_cast<double>(KorosBench::ThreadMinorFaults() - faults), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size.frameBytes()));
    if (path.frames() != static_cast<std::int64_t>(WARM_UP_FRAMES + held + state.iterations())) {
        state.SkipWithError("the consumer did not receive every frame");
    }
}

// The path against its like-for-like reference, the copy it makes of a tight frame from memory out of the
// cache into one recycled destination, in alternating blocks of the same program and moment.
void VideoPathPerRecycledCopy(benchmark::State& state, FrameSize size, bool padded)
{
    VideoSampleRing& ring = Ring(size.width, size.height, size.width * 4 + (padded ? ROW_PADDING : 0));
    DelegatePath path(size, 0);
    const std::size_t bytes = size.frameBytes();
    FrameCopyRegion& source = Region(0, bytes);
    FrameCopyRegion& destination = Region(1, bytes);
    std::size_t slot = 0;
    for (std::size_t i = 0; i < WARM_UP_FRAMES; ++i) {
        path.deliver(ring.next());
    }
    KorosBench::AlternateBlocks(
        state, "per_recycled_copy", FRAMES_PER_BLOCK, [&] { path.deliver(ring.next()); },
        [&] {
            CopyFrameAsThePathDoes(size, source.slot(slot++), destination.slot(0));
            benchmark::ClobberMemory();
        });
    if (path.frames() < static_cast<std::int64_t>(WARM_UP_FRAMES + state.iterations() * FRAMES_PER_BLOCK)) {
        state.SkipWithError("the consumer did not receive every frame");
    }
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
        benchmark::RegisterBenchmark(("copy_plane_recycled/" + name).c_str(), FrameCopyPlane, size)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
        benchmark::RegisterBenchmark(("video_path/" + name + "/tight").c_str(), VideoPath, size, false, 0)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
        benchmark::RegisterBenchmark(("video_path/" + name + "/padded").c_str(), VideoPath, size, true, 0)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
        benchmark::RegisterBenchmark(("video_path/" + name + "/tight_held4").c_str(), VideoPath, size, false, HELD_FRAMES)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
        for (const bool padded : {false, true}) {
            benchmark::RegisterBenchmark(
                ("video_path_per_recycled_copy/" + name + (padded ? "/padded" : "/tight")).c_str(),
                VideoPathPerRecycledCopy, size, padded)
                ->Unit(benchmark::kMicrosecond)->UseManualTime();
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
