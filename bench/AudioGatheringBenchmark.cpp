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

// Sample buffers through the plug-in's audio delegate: gathering, and every hand-over of 10 ms or more
// through the splitter to one host stream. Allocations are counted in an unmeasured pass afterwards,
// apart for sample buffers that only gather and for those that hand over.
void AudioGathering(benchmark::State& state, BufferLength length)
{
    const std::vector<NSRef<opaqueCMSampleBuffer>> buffers = SampleBuffers(length);
    const SP<IFormatCodecAudio> format = StereoFormat();
    if (format->GetSampleInfo().sampleRate != SAMPLE_RATE) {
        state.SkipWithError("the audio description does not carry its sample rate");
        return;
    }
    const SP<Koros::StreamSplitter<IStreamAudio>> splitter(new Koros::StreamSplitter<IStreamAudio>());
    splitter->SetFormatCodec(format);
    KorosBench::CountingStreamObserver<IDataAudio> consumer;
    const SP<IStreamAudio> stream = splitter->GetStream("bench", &consumer);
    const SP<Koros::IStreamSplitter<IStreamAudio>> storage(splitter);
    const auto delegate = NSRef<Koros::AVF::AudioDataOutputSampleBufferDelegate>::adopt(
        Koros::AVF::AudioDataOutputSampleBufferDelegate::alloc()->initWithStorage(&storage, &format));

    std::size_t next = 0;
    const auto deliver = [&] {
        delegate->captureOutputDidOutputSampleBuffer(nullptr, buffers[next], nullptr);
        next = (next + 1) % RING;
    };
    // Lets the gathering array grow to its steady size.
    for (std::size_t i = 0; i < 2 * RING; ++i) {
        deliver();
    }

    const std::int64_t handOversBefore = consumer.frames();
    for (auto _ : state) {
        deliver();
    }
    const auto handOvers = static_cast<double>(consumer.frames() - handOversBefore);
    state.counters["handovers_per_buffer"] = benchmark::Counter(handOvers, benchmark::Counter::kAvgIterations);

    constexpr int COUNTED = 4096;
    double gatheringAllocations = 0;
    double gatheringBuffers = 0;
    double handOverAllocations = 0;
    double handOverBuffers = 0;
    for (int i = 0; i < COUNTED; ++i) {
        const std::int64_t allocations = KorosBench::AllocationCount();
        const std::int64_t frames = consumer.frames();
        deliver();
        const auto made = static_cast<double>(KorosBench::AllocationCount() - allocations);
        if (consumer.frames() == frames) {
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
    splitter->Terminate();
}

// Sample buffers through the delegate against their budget, two copies of their bytes and 200 ns, the
// copies timed in alternating blocks of the same benchmark.
void AudioPerBudget(benchmark::State& state, BufferLength length)
{
    constexpr std::int64_t BUFFERS_PER_BLOCK = 256;
    const std::vector<NSRef<opaqueCMSampleBuffer>> buffers = SampleBuffers(length);
    const SP<IFormatCodecAudio> format = StereoFormat();
    const SP<Koros::StreamSplitter<IStreamAudio>> splitter(new Koros::StreamSplitter<IStreamAudio>());
    splitter->SetFormatCodec(format);
    KorosBench::CountingStreamObserver<IDataAudio> consumer;
    const SP<IStreamAudio> stream = splitter->GetStream("bench", &consumer);
    const SP<Koros::IStreamSplitter<IStreamAudio>> storage(splitter);
    const auto delegate = NSRef<Koros::AVF::AudioDataOutputSampleBufferDelegate>::adopt(
        Koros::AVF::AudioDataOutputSampleBufferDelegate::alloc()->initWithStorage(&storage, &format));
    std::vector<std::vector<char>> sources(RING, std::vector<char>(length.bytes(), 7));
    std::vector<char> destination(length.bytes());
    std::size_t next = 0;
    std::size_t nextSource = 0;
    const auto deliver = [&] {
        delegate->captureOutputDidOutputSampleBuffer(nullptr, buffers[next], nullptr);
        next = (next + 1) % RING;
    };
    for (std::size_t i = 0; i < 2 * RING; ++i) {
        deliver();
    }
    KorosBench::AlternateBlocks(state, "per_copy", BUFFERS_PER_BLOCK, deliver, [&] {
        std::memcpy(destination.data(), sources[nextSource].data(), length.bytes());
        benchmark::ClobberMemory();
        nextSource = (nextSource + 1) % RING;
    });
    if (consumer.frames() == 0) {
        state.SkipWithError("nothing was handed over");
    }
    state.counters["per_budget"] =
        state.counters["per_copy_ns"] / (2 * state.counters["per_copy_reference_ns"] + 200);
    splitter->Terminate();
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
