// The audio delegate's gathering, fed runs of sample buffers with random durations and presentation
// times (NaN, infinities, negatives, huge values), random byte counts and empty or oversized buffer
// lists, for a description of random rate and layout. Every hand-over must carry exactly the bytes
// gathered since the previous one, stamped with the time of its first bytes; gathering must stay
// bounded; nothing may stay allocated.

#include "FuzzSupport.h"

#include "CaptureAVF/CaptureStreams/Implementation/AudioDataOutputSampleBufferDelegate.h"

#include <Conf/IFormatCodecAudio.h>
#include <Core/Interfaces/Property.h>
#include <Interfaces/ICaptureStreamObserver.h>
#include <Interfaces/StreamSplitter.h>
#include <Proc/IDataAudio.h>
#include <Proc/IStreamAudio.h>
#include <Proc/Timestamp.h>

#include <Platform/CoreMedia/CMSampleBuffer.h>
#include <Platform/Foundation/NSObject.h>
#include <Platform/Simulated/Simulation.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Pellix::SP;
using Pellix::Proc::IDataAudio;
using Pellix::Proc::IStreamAudio;

// The bytes gathering holds by what was given so far, and the stamp they must be handed over with.
class GatheringModel : public Koros::ICaptureStreamObserver<IDataAudio> {
public:
    // One sample buffer given to the delegate: its bytes count only when they fit the one-buffer list.
    void given(const std::vector<std::uint8_t>& bytes, bool listed, CMTime presentation)
    {
        if (!listed) {
            return;
        }
        if (m_pending.empty()) {
            m_stamp = StampOf(presentation);
        }
        m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    }

    void OnFrame(const SP<const IDataAudio>& buffer) override
    {
        const std::vector<std::uint8_t> handed(buffer->GetData(), buffer->GetData() + buffer->GetSize());
        if (handed != m_pending) {
            KorosFuzz::Finding("a hand-over does not carry exactly the bytes gathered since the previous one");
        }
        if (buffer->GetTimestamp() != m_stamp) {
            KorosFuzz::Finding("a hand-over is not stamped with the time of its first bytes");
        }
        m_pending.clear();
        ++m_handOvers;
    }
    void OnFrameSkipped(const SP<const IDataAudio>& /*buffer*/) override { KorosFuzz::Finding("audio reported a skipped frame"); }
    void OnDecodeError() override { KorosFuzz::Finding("audio reported a decode error"); }
    void OnTerminate() override {}

    std::size_t pending() const { return m_pending.size(); }
    int handOvers() const { return m_handOvers; }

private:
    // Seconds as microseconds, truncated toward zero and held within 64 bits; NaN has no stamp.
    static std::int64_t StampOf(CMTime time)
    {
        const double seconds = CMTimeGetSeconds(time);
        if (std::isnan(seconds)) {
            return Pellix::Proc::NO_TIMESTAMP;
        }
        const double microseconds = seconds * 1000000.0;
        if (microseconds >= 9223372036854775808.0) {
            return std::numeric_limits<std::int64_t>::max();
        }
        if (microseconds < -9223372036854775808.0) {
            return std::numeric_limits<std::int64_t>::min();
        }
        return static_cast<std::int64_t>(microseconds);
    }

    std::vector<std::uint8_t> m_pending;
    std::int64_t m_stamp = Pellix::Proc::NO_TIMESTAMP;
    int m_handOvers = 0;
};

// A duration that says nothing about how long the bytes last.
bool IsMeaningless(CMTime duration)
{
    const double seconds = CMTimeGetSeconds(duration);
    return !std::isfinite(seconds) || seconds < 0;
}

std::int64_t MicrosecondsOf(CMTime duration)
{
    const double microseconds = CMTimeGetSeconds(duration) * 1000000.0;
    return microseconds >= 9223372036854775808.0 ? std::numeric_limits<std::int64_t>::max()
                                                 : static_cast<std::int64_t>(microseconds);
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

// More than any 10 ms of audio the described formats take, plus the largest buffer a run gives.
constexpr std::size_t GATHERING_LIMIT = 512 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KorosFuzz::QuietLogging();
    FuzzedDataProvider input(data, size);
    const std::int64_t liveBefore = NSObject::liveObjectCount();
    {
        SP<Pellix::Conf::IFormatCodecAudio> format = Pellix::Conf::IFormatCodecAudio::Create();
        constexpr Pellix::Conf::ChannelLayout layouts[] = {Pellix::Conf::CHANNEL_LAYOUT_UNKNOWN, Pellix::Conf::CHANNEL_LAYOUT_MONO,
                                                           Pellix::Conf::CHANNEL_LAYOUT_STEREO, Pellix::Conf::CHANNEL_LAYOUT_QUAD};
        format->SetChannelLayout(layouts[input.ConsumeIntegralInRange<int>(0, 3)]);
        format->SetSampleFormat(input.ConsumeBool() ? Pellix::Conf::SAMPLE_FMT_S16 : Pellix::Conf::SAMPLE_FMT_NONE);
        const long long rates[] = {48000, 44100, 8000, 0, -48000, std::numeric_limits<long long>::max(),
                                   static_cast<long long>(input.ConsumeIntegral<std::int32_t>())};
        format->GetProperty().SetChildT<long long>(Pellix::Conf::IFormatCodecAudio::TAG_SAMPLE_RATE,
                                                   rates[input.ConsumeIntegralInRange<int>(0, 6)]);

        const SP<Koros::StreamSplitter<IStreamAudio>> splitter(new Koros::StreamSplitter<IStreamAudio>());
        splitter->SetFormatCodec(format);
        GatheringModel model;
        SP<IStreamAudio> stream = splitter->GetStream("fuzz", &model);
        const SP<Koros::IStreamSplitter<IStreamAudio>> storage(splitter);
        auto* delegate = Koros::AVF::AudioDataOutputSampleBufferDelegate::alloc()->initWithStorage(&storage, &format);

        // Since the last hand-over: the microseconds the meaningful durations add up to, and whether
        // any duration was meaningful at all.
        std::int64_t meaningfulMicroseconds = 0;
        int meaningfulBuffers = 0;
        const int count = input.ConsumeIntegralInRange<int>(0, 32);
        for (int index = 0; index < count && input.remaining_bytes() > 0; ++index) {
            KorosPlatform::AudioBufferSpec request;
            request.duration = KorosFuzz::ConsumeTime(input);
            request.presentationTimeStamp = KorosFuzz::ConsumeTime(input);
            request.bufferCount = input.ConsumeIntegralInRange<int>(0, 4) == 0 ? input.ConsumeIntegralInRange<int>(0, 2) : 1;
            const std::size_t bytes = input.ConsumeIntegralInRange<int>(0, 3) == 0
                                          ? input.ConsumeIntegralInRange<std::size_t>(0, 65536)
                                          : input.ConsumeIntegralInRange<std::size_t>(0, 4096);
            request.bytes = input.ConsumeBytes<std::uint8_t>(bytes);
            request.bytes.resize(bytes, 0x5a);
            request.byteCount = bytes;
            const NSRef<opaqueCMSampleBuffer> sample = KorosPlatform::MakeAudioSampleBuffer(request);
            if (!sample) {
                continue;
            }
            // Only audio in one buffer fits the delegate's list; two buffers or none leave it empty.
            const bool listed = request.bufferCount == 1;
            model.given(request.bytes, listed, request.presentationTimeStamp);
            const int handOversBefore = model.handOvers();
            delegate->captureOutputDidOutputSampleBuffer(nullptr, sample.get(), nullptr);
            if (model.handOvers() > handOversBefore) {
                meaningfulMicroseconds = 0;
                meaningfulBuffers = 0;
                continue;
            }
            if (!IsMeaningless(request.duration)) {
                meaningfulMicroseconds = SaturatingAdd(meaningfulMicroseconds, MicrosecondsOf(request.duration));
                ++meaningfulBuffers;
            }
            // 10 ms of audio by the platform's own durations (each truncated once, hence the slack) are
            // handed over, whatever meaningless durations came in between.
            if (listed && meaningfulMicroseconds >= 10000 + meaningfulBuffers) {
                KorosFuzz::Finding("10 ms of audio by its durations were not handed over");
            }
            // Buffers whose durations say nothing must not pile up for ever either.
            if (meaningfulBuffers == 0 && model.pending() > GATHERING_LIMIT) {
                KorosFuzz::Finding("audio without meaningful durations is gathered without limit");
            }
        }
        delegate->release();
        stream.reset();
    }
    if (NSObject::liveObjectCount() != liveBefore) {
        KorosFuzz::Finding("a platform object stayed alive");
    }
    return 0;
}
