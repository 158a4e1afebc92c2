#include "support/AllocationCounter.h"
#include "support/AlternatingBlocks.h"
#include "support/CountingStreamObserver.h"

#include "CaptureAVF/CaptureStreams/Implementation/AudioDataOutputSampleBufferDelegate.h"

#include <Conf/ChannelLayout.h>
#include <Conf/IFormatCodecAudio.h>
#include <Conf/SampleFormats.h>
#include <Interfaces/StreamSplitter.h>
#include <Proc/IDataAudio.h>
#include <Proc/IStreamAudio.h>

#include <Platform/Simulated/Simulation.h>

#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pellix::SP;
using Pellix::Conf::IFormatCodecAudio;
using Pellix::Proc::IDataAudio;
using Pellix::Proc::IStreamAudio;

constexpr std::int32_t SAMPLE_RATE = 48000;
constexpr std::size_t BYTES_PER_FRAME = 4; // stereo, 16 bits a sample

struct BufferLength {
    const char* name;
    std::int64_t frames;

    std::size_t bytes() const { return static_cast<std::size_t>(frames) * BYTES_PER_FRAME; }
};

constexpr BufferLength LENGTHS[] = {{"2.67ms", 128}, {"5.33ms", 256}, {"10.67ms", 512}, {"21.33ms", 1024}};

// Sample buffers taken in turn, as a device hands them out; their bytes stay in the cache, as freshly
// captured audio would be.
constexpr std::size_t RING = 64;

std::vector<NSRef<opaqueCMSampleBuffer>> SampleBuffers(const BufferLength& length)
{
    std::vector<NSRef<opaqueCMSampleBuffer>> buffers;
    KorosPlatform::AudioBufferSpec request;
    request.byteCount = length.bytes();
    request.sampleRate = SAMPLE_RATE;
    request.channels = 2;
    request.duration = CMTimeMake(length.frames, SAMPLE_RATE);
    for (std::size_t i = 0; i < RING; ++i) {
        request.presentationTimeStamp = CMTimeMake(static_cast<CMTimeValue>(i) * length.frames, SAMPLE_RATE);
        buffers.push_back(KorosPlatform::MakeAudioSampleBuffer(request));
    }
    return buffers;
}

SP<IFormatCodecAudio> StereoFormat()
{
    const SP<IFormatCodecAudio> format = IFormatCodecAudio::Create();
    format->SetChannelLayout(Pellix::Conf::CHANNEL_LAYOUT_STEREO);
    format->SetSampleFormat(Pellix::Conf::SAMPLE_FMT_S16);
    format->GetProperty().SetChildT<std::int64_t>(IFormatCodecAudio::TAG_SAMPLE_RATE, SAMPLE_RATE);
    return format;
}

// The limit a sample buffer is held against: its bytes copied once, between buffers in the cache.
void AudioMemcpy(benchmark::State& state, BufferLength length)
{
    std::vector<std::vector<char>> sources(RING, std::vector<char>(length.bytes(), 7));
    std::vector<char> destination(length.bytes());
    std::size_t next = 0;
    for (auto _ : state) {
        std::memcpy(destination.data(), sources[next].data(), length.bytes());
        benchmark::ClobberMemory();
        next = (next + 1) % RING;
    }
}

// The plug-in's audio delegate feeding one host stream through the splitter, as a capture session sets it
// up, with a ring of sample buffers it delivers in turn; warmed up, so that its gathering array has grown
// to its steady size. The splitter is terminated with it.
class AudioDelegatePath {
public:
    AudioDelegatePath(BufferLength length, SP<IFormatCodecAudio> format)
        : m_buffers(SampleBuffers(length))
        , m_format(std::move(format))
        , m_splitter(new Koros::StreamSplitter<IStreamAudio>())
    {
        m_splitter->SetFormatCodec(m_format);
        m_stream = m_splitter->GetStream("bench", &m_consumer);
        m_storage = m_splitter;
        m_delegate = NSRef<Koros::AVF::AudioDataOutputSampleBufferDelegate>::adopt(
            Koros::AVF::AudioDataOutputSampleBufferDelegate::alloc()->initWithStorage(&m_storage, &m_format));
        for (std::size_t i = 0; i < 2 * RING; ++i) {
            deliver();
        }
    }
    ~AudioDelegatePath() { m_splitter->Terminate(); }
    AudioDelegatePath(const AudioDelegatePath&) = delete;
    AudioDelegatePath& operator=(const AudioDelegatePath&) = delete;

    void deliver()
    {
        m_delegate->captureOutputDidOutputSampleBuffer(nullptr, m_buffers[m_next], nullptr);
        m_next = (m_next + 1) % RING;
    }
    // Host buffers the stream has received.
    std::int64_t handOvers() const { return m_consumer.frames(); }

private:
    std::vector<NSRef<opaqueCMSampleBuffer>> m_buffers;
    SP<IFormatCodecAudio> m_format;
    SP<Koros::StreamSplitter<IStreamAudio>> m_splitter;
    KorosBench::CountingStreamObserver<IDataAudio> m_consumer;
    SP<IStreamAudio> m_stream;
    SP<Koros::IStreamSplitter<IStreamAudio>> m_storage;
    NSRef<Koros::AVF::AudioDataOutputSampleBufferDelegate> m_delegate;
    std::size_t m_next = 0;
};

// Sample buffers through the plug-in's audio delegate: gathering, and every hand-over of 10 ms or more
// through the splitter to one host stream. Allocations are counted in an unmeasured pass afterwards,
// apart for sample buffers that only gather and for those that hand over.
void AudioGathering(benchmark::State& state, BufferLength length)
{
    const SP<IFormatCodecAudio> format = StereoFormat();
    if (format->GetSampleInfo().sampleRate != SAMPLE_RATE) {
        state.SkipWithError("the audio description does not carry its sample rate");
        return;
    }
    AudioDelegatePath path(length, format);

    const std::int64_t handOversBefore = path.handOvers();
    for (auto _ : state) {
        path.deliver();
    }
    const auto handOvers = static_cast<double>(path.handOvers() - handOversBefore);
    state.counters["handovers_per_buffer"] = benchmark::Counter(handOvers, benchmark::Counter::kAvgIterations);

    constexpr int COUNTED = 4096;
    double gatheringAllocations = 0;
    double gatheringBuffers = 0;
    double handOverAllocations = 0;
    double handOverBuffers = 0;
    for (int i = 0; i < COUNTED; ++i) {
        const std::int64_t allocations = KorosBench::AllocationCount();
        const std::int64_t frames = path.handOvers();
        path.deliver();
        const auto made = static_cast<double>(KorosBench::AllocationCount() - allocations);
        if (path.handOvers() == frames) {
            gatheringAllocations += made;
            ++gatheringBuffers;
        } else {
            handOverAllocations += made;
            ++handOverBuffers;
        }
    }
    state.counters["allocations_per_gathering_buffer"] = gatheringBuffers > 0 ? gatheringAllocations / gatheringBuffers : 0;
    state.counters["allocations_per_handover"] = handOverBuffers > 0 ? handOverAllocations / handOverBuffers : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length.bytes()));
}

// Sample buffers through the delegate against their budget, two copies of their bytes and 200 ns, the
// copies timed in alternating blocks of the same benchmark.
void AudioPerBudget(benchmark::State& state, BufferLength length)
{
    constexpr std::int64_t BUFFERS_PER_BLOCK = 256;
    AudioDelegatePath path(length, StereoFormat());
    std::vector<std::vector<char>> sources(RING, std::vector<char>(length.bytes(), 7));
    std::vector<char> destination(length.bytes());
    std::size_t nextSource = 0;
    KorosBench::AlternateBlocks(state, "per_copy", BUFFERS_PER_BLOCK, [&] { path.deliver(); }, [&] {
        std::memcpy(destination.data(), sources[nextSource].data(), length.bytes());
        benchmark::ClobberMemory();
        nextSource = (nextSource + 1) % RING;
    });
    if (path.handOvers() == 0) {
        state.SkipWithError("nothing was handed over");
    }
    state.counters["per_budget"] =
        state.counters["per_copy_ns"] / (2 * state.counters["per_copy_reference_ns"] + 200);
}

} // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    benchmark::Initialize(&argc, argv);
    for (const BufferLength& length : LENGTHS) {
        const std::string name(length.name);
        benchmark::RegisterBenchmark(("audio_memcpy/" + name).c_str(), AudioMemcpy, length)->UseRealTime();
        benchmark::RegisterBenchmark(("audio_gathering/" + name).c_str(), AudioGathering, length)->UseRealTime();
        benchmark::RegisterBenchmark(("audio_per_budget/" + name).c_str(), AudioPerBudget, length)->UseManualTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
