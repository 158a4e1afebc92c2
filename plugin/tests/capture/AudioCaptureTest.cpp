/*
 * Checks how the audio sample-buffer delegate gathers incoming bytes into hand-overs of at least
 * 10 ms, and how AudioCapture connects that delegate to its output. The delegate tests call its
 * callback directly on the test thread; the delegate passes frames to a splitter, where a recorder
 * collects them for comparison. Table-driven cases fill each sample buffer with its own index, so
 * the bytes of a frame tell which buffers it holds and in what order. Live NSObject counts taken
 * before and after show whether teardown released everything.
 */
#include "FrameRecorder.h"
#include "StreamMocks.h"

#include "CaptureAVF/CaptureStreams/AudioCapture.h"
#include "CaptureAVF/CaptureStreams/Implementation/AudioDataOutputSampleBufferDelegate.h"
#include "CaptureAVF/objc_scoped_ptr.h"

#include <Conf/ChannelLayout.h>
#include <Conf/IFormatCodecAudio.h>
#include <Conf/SampleFormats.h>
#include <Proc/Timestamp.h>

#include <Platform/AVFoundation/AVCaptureAudioDataOutput.h>
#include <Platform/Dispatch/DispatchQueue.h>
#include <Platform/Foundation/NSObject.h>
#include <Platform/Simulated/Simulation.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Koros::AVF::AudioCapture;
using Koros::AVF::AudioDataOutputSampleBufferDelegate;
using Koros::AVF::objc_scoped_ptr;
using KorosPlatform::AudioBufferSpec;
using KorosPlatform::MakeAudioSampleBuffer;
using KorosTest::FrameRecorder;
using KorosTest::OpenSplitter;
using Pellix::SP;
using Pellix::Conf::IFormatCodecAudio;
using Pellix::Proc::IStreamAudio;

// The timescale is one million units per second, so Microseconds(12000) is 12 ms.
constexpr CMTime Microseconds(std::int64_t value)
{
    return CMTimeMake(value, 1000000);
}

// The flags make this an infinity, not the value 0 over timescale 1. The valid flag must stay set,
// or the time would count as invalid and exercise a different case.
constexpr CMTime PositiveInfinity{0, 1, kCMTimeFlags_Valid | kCMTimeFlags_PositiveInfinity, 0};
constexpr CMTime NegativeInfinity{0, 1, kCMTimeFlags_Valid | kCMTimeFlags_NegativeInfinity, 0};

// Stereo 16-bit samples take 4 bytes per frame, so one second is 48000 * 4 = 192000 bytes.
// Expected results for buffers without a usable duration depend on these settings.
SP<IFormatCodecAudio> StereoPcm()
{
    const SP<IFormatCodecAudio> format = IFormatCodecAudio::Create();
    format->SetChannelLayout(Pellix::Conf::CHANNEL_LAYOUT_STEREO);
    format->SetSampleFormat(Pellix::Conf::SAMPLE_FMT_S16);
    format->GetProperty().SetChildT<long long>(IFormatCodecAudio::TAG_SAMPLE_RATE, 48000);
    return format;
}

// An audio delegate over a splitter whose hand-overs are recorded.
class GatheringDelegate {
public:
    // `ahead` are registered before the recorder, so they see every hand-over first.
    explicit GatheringDelegate(std::vector<Koros::IStreamSplitterObserver<IStreamAudio>*> ahead = {})
        : m_ahead(std::move(ahead))
    {
        for (Koros::IStreamSplitterObserver<IStreamAudio>* observer : m_ahead) {
            m_splitter->Register(observer);
        }
        // Coming last matters when an observer ahead throws: that hand-over never reaches the
        // recorder, so it lists only the ones that got through.
        m_splitter->Register(&m_recorder);
        // initWithStorage takes the address of a handle to the splitter interface. A handle to
        // OpenSplitter is a different type, so a converted one is needed to point at.
        const SP<Koros::IStreamSplitter<IStreamAudio>> storage = m_splitter;
        m_delegate.reset(AudioDataOutputSampleBufferDelegate::alloc()->initWithStorage(&storage, &m_format));
    }

    ~GatheringDelegate()
    {
        // Teardown is spelled out here because members are destroyed only after the destructor
        // body, too late for the count below. The delegate goes first, then the observers leave
        // the splitter while it still exists, then the fixture drops its splitter handle.
        m_delegate.reset();
        m_splitter->Unregister(&m_recorder);
        for (Koros::IStreamSplitterObserver<IStreamAudio>* observer : m_ahead) {
            m_splitter->Unregister(observer);
        }
        m_splitter.reset();
        EXPECT_EQ(NSObject::liveObjectCount(), m_liveObjects);
    }

    // One sample buffer whose bytes all equal `fill`.
    void deliver(CMTime duration, CMTime presentation, std::size_t byteCount, std::uint8_t fill, int bufferCount = 1)
    {
        // A bufferCount of 1 is ordinary interleaved audio; the cases use 0 for a buffer without
        // bytes and 2 for non-interleaved audio.
        AudioBufferSpec request;
        request.bytes.assign(byteCount, fill);
        request.bufferCount = bufferCount;
        request.duration = duration;
        request.presentationTimeStamp = presentation;
        const NSRef<opaqueCMSampleBuffer> buffer = MakeAudioSampleBuffer(request);
        // A failed assertion leaves only this function; the calling test carries on with its next
        // buffer.
        ASSERT_TRUE(buffer);
        m_delegate.get()->captureOutputDidOutputSampleBuffer(nullptr, buffer.get(), nullptr);
    }

    // The splitter is given the address of this object's recorder, so a copy would not have a
    // recorder registered with it.
    GatheringDelegate(const GatheringDelegate&) = delete;
    GatheringDelegate& operator=(const GatheringDelegate&) = delete;

    // Must remain the first member: members are initialized in declaration order, and the count
    // has to be taken before the format, splitter and delegate exist.
    const std::int64_t m_liveObjects = NSObject::liveObjectCount();
    const std::vector<Koros::IStreamSplitterObserver<IStreamAudio>*> m_ahead;
    const SP<IFormatCodecAudio> m_format = StereoPcm();
    FrameRecorder<IStreamAudio> m_recorder;
    SP<OpenSplitter<IStreamAudio>> m_splitter = OpenSplitter<IStreamAudio>::Create();
    objc_scoped_ptr<AudioDataOutputSampleBufferDelegate> m_delegate;
};

// Builds the expected content of a frame: fills {0, 1} with 8 bytes per fill give eight 0 bytes
// followed by eight 1 bytes.
std::vector<std::uint8_t> FillBytes(const std::vector<std::uint8_t>& fills, std::size_t bytesPerFill)
{
    std::vector<std::uint8_t> bytes;
    for (const std::uint8_t fill : fills) {
        bytes.insert(bytes.end(), bytesPerFill, fill);
    }
    return bytes;
}

std::vector<std::uint8_t> BytesOf(const SP<const Pellix::Proc::IDataAudio>& audio)
{
    return {audio->GetData(), audio->GetData() + audio->GetSize()};
}

// The fill byte is not stored here: it is the position of the buffer within its case, counted from
// 0.
struct SampleBufferCase {
    CMTime duration;
    CMTime presentation;
    std::size_t byteCount;
    int bufferCount;
};

// The timestamp is in microseconds, or NO_TIMESTAMP when the first buffer held had no valid
// presentation time.
struct HandOver {
    std::int64_t timestamp;
    // The fill bytes of the sample buffers it holds, each repeated that buffer's byte count.
    std::vector<std::uint8_t> fills;
};

// An empty handOvers list is an expectation too: nothing may reach the recorder.
struct GatheringCase {
    const char* name;
    std::vector<SampleBufferCase> buffers;
    std::vector<HandOver> handOvers;
};

TEST(AudioDelegateTest, GathersAtLeastTenMillisecondsPerHandOver)
{
    // Two 6 ms buffers make 12 ms, so they go together under the first stamp. Counting then
    // restarts from zero: after 15 ms goes out, the next 6 ms waits, whereas a carried 5 ms would
    // have made 11 and sent it alone. A buffer that yields no bytes adds time but no stamp, hence
    // 6000 rather than 0. The invalid duration counts 41 us, and 41 + 9959 reaches 10000 exactly.
    // Stamps of -1.5 and 2.5 us become -1 and 2.
    const std::vector<GatheringCase> cases = {
        {"12 ms buffers go one by one, each with its own stamp",
         {{Microseconds(12000), Microseconds(0), 8, 1}, {Microseconds(12000), Microseconds(12000), 8, 1},
          {Microseconds(12000), Microseconds(24000), 8, 1}},
         {{0, {0}}, {12000, {1}}, {24000, {2}}}},
        {"6 ms buffers go in pairs stamped by the first",
         {{Microseconds(6000), Microseconds(1000), 8, 1}, {Microseconds(6000), Microseconds(7000), 8, 1},
          {Microseconds(6000), Microseconds(13000), 8, 1}, {Microseconds(6000), Microseconds(19000), 8, 1}},
         {{1000, {0, 1}}, {13000, {2, 3}}}},
        {"exactly 10 ms goes at once", {{Microseconds(10000), Microseconds(500), 8, 1}}, {{500, {0}}}},
        {"the excess is not carried over",
         {{Microseconds(15000), Microseconds(0), 8, 1}, {Microseconds(6000), Microseconds(15000), 8, 1},
          {Microseconds(6000), Microseconds(21000), 8, 1}},
         {{0, {0}}, {15000, {1, 2}}}},
        {"a buffer without bytes still counts its duration",
         {{Microseconds(6000), Microseconds(0), 8, 0}, {Microseconds(6000), Microseconds(6000), 8, 1}},
         {{6000, {1}}}},
        {"non-interleaved audio yields no bytes but counts",
         {{Microseconds(6000), Microseconds(0), 8, 2}, {Microseconds(6000), Microseconds(6000), 8, 1}},
         {{6000, {1}}}},
        // 8 bytes of 16-bit stereo are 2 samples: 41 us at 48 kHz.
        {"an invalid duration counts what its samples last",
         {{kCMTimeInvalid, Microseconds(0), 8, 1}, {Microseconds(9959), Microseconds(41), 8, 1},
          {Microseconds(10000), Microseconds(10000), 8, 1}},
         {{0, {0, 1}}, {10000, {2}}}},
        {"less than 10 ms is never handed over",
         {{Microseconds(4000), Microseconds(0), 8, 1}, {Microseconds(4000), Microseconds(4000), 8, 1}},
         {}},
        {"stamps are truncated toward zero",
         {{Microseconds(10000), CMTimeMake(-15, 10000000), 8, 1}, {Microseconds(10000), CMTimeMake(25, 10000000), 8, 1}},
         {{-1, {0}}, {2, {1}}}},
        {"an invalid presentation time stamps nothing",
         {{Microseconds(10000), kCMTimeInvalid, 8, 1}},
         {{Pellix::Proc::NO_TIMESTAMP, {0}}}},
        {"infinite and huge durations saturate",
         {{NegativeInfinity, Microseconds(0), 8, 1}, {CMTimeMake(std::numeric_limits<std::int64_t>::max(), 1), Microseconds(1), 8, 1},
          {PositiveInfinity, Microseconds(2), 8, 1}},
         {{0, {0, 1}}, {2, {2}}}},
    };
    for (const GatheringCase& gathering : cases) {
        SCOPED_TRACE(gathering.name);
        // A fresh delegate for each case keeps leftovers apart; the case that stays below 10 ms
        // ends with 8 ms still gathered.
        GatheringDelegate fixture;
        std::uint8_t fill = 0;
        for (const SampleBufferCase& buffer : gathering.buffers) {
            fixture.deliver(buffer.duration, buffer.presentation, buffer.byteCount, fill++, buffer.bufferCount);
        }
        const auto frames = fixture.m_recorder.frames();
        // Stops here on a mismatch, since the loop uses the same index for both lists.
        ASSERT_EQ(frames.size(), gathering.handOvers.size());
        for (std::size_t index = 0; index < frames.size(); ++index) {
            const HandOver& expected = gathering.handOvers[index];
            EXPECT_EQ(frames[index]->GetTimestamp(), expected.timestamp) << "hand-over " << index;
            // The 8 is the byteCount of every row in the table; a row of another size would need
            // its own count here.
            EXPECT_EQ(BytesOf(frames[index]), FillBytes(expected.fills, 8)) << "hand-over " << index;
            EXPECT_EQ(frames[index]->GetSampleInfo(), fixture.m_format->GetSampleInfo());
        }
    }
}

// Each 12 ms buffer is enough for a hand-over, so the second arrives while the first frame is
// still held. A frame that merely pointed into reused storage would now read 0xCD.
TEST(AudioDelegateTest, AHandOverOwnsACopyOfTheBytes)
{
    GatheringDelegate gathering;
    gathering.deliver(Microseconds(12000), Microseconds(0), 16, 0xAB);
    gathering.deliver(Microseconds(12000), Microseconds(12000), 16, 0xCD);
    const auto frames = gathering.m_recorder.frames();
    ASSERT_EQ(frames.size(), 2u);
    // The delegate reused its storage for the second buffer; the first kept its own bytes.
    EXPECT_EQ(BytesOf(frames[0]), std::vector<std::uint8_t>(16, 0xAB));
}

// The hand-over that throws has no entry, because the recorder behind the throwing observer does
// not see it.
struct ThrowingHandOverCase {
    const char* name;
    std::vector<SampleBufferCase> buffers;
    // The hand-over after the throwing one, and the one after that: the steady state again.
    HandOver regathered;
    HandOver next;
};

// The observer ahead throws from the first hand-over only; the bytes it was handed are not lost but go
// out again with the next sample buffer's, under the first stamp.
TEST(AudioDelegateTest, BytesOfAHandOverAnObserverThrewFromGoOutWithTheNextBuffer)
{
    using ::testing::_;
    using ::testing::Return;
    using ::testing::Throw;
    // Gathered time survives the exception along with the bytes. With 6 ms buffers, 0 and 1 reach
    // 12 ms and throw; buffer 2 then goes out at once with them instead of waiting for a partner.
    // Counting restarts after that, so 3 and 4 form a normal pair stamped 18000.
    const std::vector<ThrowingHandOverCase> cases = {
        {"buffers of 12 ms, each a hand-over alone",
         {{Microseconds(12000), Microseconds(0), 8, 1}, {Microseconds(12000), Microseconds(12000), 8, 1},
          {Microseconds(12000), Microseconds(24000), 8, 1}},
         {0, {0, 1}},
         {24000, {2}}},
        {"buffers of 6 ms, gathered in pairs",
         {{Microseconds(6000), Microseconds(0), 8, 1}, {Microseconds(6000), Microseconds(6000), 8, 1},
          {Microseconds(6000), Microseconds(12000), 8, 1}, {Microseconds(6000), Microseconds(18000), 8, 1},
          {Microseconds(6000), Microseconds(24000), 8, 1}},
         {0, {0, 1, 2}},
         {18000, {3, 4}}},
    };
    for (const ThrowingHandOverCase& throwing : cases) {
        SCOPED_TRACE(throwing.name);
        // Declared before the fixture so that it outlives it: the fixture's destructor still
        // unregisters this observer.
        KorosTest::MockSplitterObserver<IStreamAudio> thrower;
        EXPECT_CALL(thrower, OnFrame(_)).WillOnce(Throw(std::runtime_error("host failure"))).WillRepeatedly(Return());
        EXPECT_CALL(thrower, OnTerminate()).Times(::testing::AnyNumber());
        GatheringDelegate fixture({&thrower});
        std::uint8_t fill = 0;
        bool thrown = false;
        for (const SampleBufferCase& buffer : throwing.buffers) {
            try {
                // The fill is incremented before the call is entered, so a buffer whose delivery
                // throws still uses up its number and later fills match the table.
                fixture.deliver(buffer.duration, buffer.presentation, buffer.byteCount, fill++, buffer.bufferCount);
            } catch (const std::runtime_error&) {
                EXPECT_FALSE(thrown) << "only the first hand-over throws";
                thrown = true;
            }
        }
        EXPECT_TRUE(thrown);
        const auto frames = fixture.m_recorder.frames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0]->GetTimestamp(), throwing.regathered.timestamp);
        EXPECT_EQ(BytesOf(frames[0]), FillBytes(throwing.regathered.fills, 8));
        EXPECT_EQ(frames[1]->GetTimestamp(), throwing.next.timestamp);
        EXPECT_EQ(BytesOf(frames[1]), FillBytes(throwing.next.fills, 8));
    }
}

// The inner block destroys the capture, splitter, format and stream before the live objects are
// counted again.
TEST(AudioCaptureTest, WiresTheOutputToItsDelegateOnASerialAudioQueue)
{
    const std::int64_t liveObjects = NSObject::liveObjectCount();
    {
        const SP<OpenSplitter<IStreamAudio>> splitter = OpenSplitter<IStreamAudio>::Create();
        const SP<IFormatCodecAudio> format = StereoPcm();
        const AudioCapture capture(splitter, format);

        // The static_cast goes through the capture's conversion to the base output pointer; the
        // dynamic_cast then yields null if the output is of another kind.
        auto* const output = dynamic_cast<AVCaptureAudioDataOutput*>(static_cast<AVCaptureOutput*>(capture));
        ASSERT_NE(output, nullptr);
        EXPECT_NE(dynamic_cast<AudioDataOutputSampleBufferDelegate*>(output->sampleBufferDelegate()), nullptr);
        ASSERT_NE(output->sampleBufferCallbackQueue(), nullptr);
        // Wrapped in a string so that the text is compared, not the two pointers.
        EXPECT_EQ(std::string(dispatch_queue_get_label(output->sampleBufferCallbackQueue())),
                  "org.koros.capture.audio.queue");

        // Declared before the stream, so it is still alive when the stream is released at the end
        // of the block.
        KorosTest::MockStreamObserver<Pellix::Proc::IDataAudio> observer;
        const SP<IStreamAudio> stream = splitter->GetStream("consumer", &observer);
        ASSERT_TRUE(stream);
        // Compares addresses: the stream must expose the very format object given to the capture,
        // not an equal one.
        EXPECT_EQ(stream->GetFormatCodec().get(), format.get());
    }
    EXPECT_EQ(NSObject::liveObjectCount(), liveObjects);
}

} // namespace
