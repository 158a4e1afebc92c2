// Negative durations (found by the audio-gathering fuzz target: one sample buffer of negative or
// negative-infinite duration held back every later hand-over, so the gathered bytes grew for good).

#include "FrameRecorder.h"
#include "StreamMocks.h"

#include "CaptureAVF/CaptureStreams/Implementation/AudioDataOutputSampleBufferDelegate.h"
#include "CaptureAVF/objc_scoped_ptr.h"

#include <Conf/ChannelLayout.h>
#include <Conf/IFormatCodecAudio.h>
#include <Conf/SampleFormats.h>

#include <Platform/Simulated/Simulation.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace {

using Koros::AVF::AudioDataOutputSampleBufferDelegate;
using Koros::AVF::objc_scoped_ptr;
using KorosTest::FrameRecorder;
using KorosTest::OpenSplitter;
using Pellix::SP;
using Pellix::Conf::IFormatCodecAudio;
using Pellix::Proc::IStreamAudio;

struct NegativeDurationCase {
    const char* name;
    CMTime duration;

    friend void PrintTo(const NegativeDurationCase& durationCase, std::ostream* out) { *out << durationCase.name; }
};

class AudioNegativeDurationTest : public testing::TestWithParam<NegativeDurationCase> {};

// 1920 bytes of 16-bit stereo at 48 kHz last 10 ms: a buffer whose duration is negative counts that, so it
// goes at once, and the 10 ms buffers after it go one by one.
TEST_P(AudioNegativeDurationTest, ANegativeDurationCountsWhatItsSamplesLastAndHoldsNothingBack)
{
    const SP<IFormatCodecAudio> format = IFormatCodecAudio::Create();
    format->SetChannelLayout(Pellix::Conf::CHANNEL_LAYOUT_STEREO);
    format->SetSampleFormat(Pellix::Conf::SAMPLE_FMT_S16);
    format->GetProperty().SetChildT<long long>(IFormatCodecAudio::TAG_SAMPLE_RATE, 48000);
    FrameRecorder<IStreamAudio> recorder;
    const SP<OpenSplitter<IStreamAudio>> splitter = OpenSplitter<IStreamAudio>::Create();
    splitter->Register(&recorder);
    const SP<Koros::IStreamSplitter<IStreamAudio>> storage = splitter;
    const objc_scoped_ptr<AudioDataOutputSampleBufferDelegate> delegate(
        AudioDataOutputSampleBufferDelegate::alloc()->initWithStorage(&storage, &format));

    for (int index = 0; index < 3; ++index) {
        KorosPlatform::AudioBufferSpec request;
        request.byteCount = 1920;
        request.duration = index == 0 ? GetParam().duration : CMTimeMake(10, 1000);
        request.presentationTimeStamp = CMTimeMake(index * 10, 1000);
        const NSRef<opaqueCMSampleBuffer> buffer = KorosPlatform::MakeAudioSampleBuffer(request);
        delegate.get()->captureOutputDidOutputSampleBuffer(nullptr, buffer.get(), nullptr);
    }

    const auto frames = recorder.frames();
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t index = 0; index < frames.size(); ++index) {
        EXPECT_EQ(frames[index]->GetSize(), 1920u);
        EXPECT_EQ(frames[index]->GetTimestamp(), static_cast<std::int64_t>(index) * 10000);
    }
    splitter->Unregister(&recorder);
}

INSTANTIATE_TEST_SUITE_P(
    Durations, AudioNegativeDurationTest,
    testing::Values(NegativeDurationCase{"MinusTenMilliseconds", CMTimeMake(-10, 1000)},
                    NegativeDurationCase{"MinusAnHour", CMTimeMake(-3600, 1)},
                    NegativeDurationCase{"NegativeInfinity", CMTime{0, 1, kCMTimeFlags_Valid | kCMTimeFlags_NegativeInfinity, 0}}),
    [](const testing::TestParamInfo<NegativeDurationCase>& info) { return std::string(info.param.name); });

} // namespace
