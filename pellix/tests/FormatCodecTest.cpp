/*
 * Pins down how the video and audio codec descriptions keep values in a property tree and derive
 * frame and sample information from them. The tests write through a setter or directly into the
 * tree and read back through the other side, so both views have to agree. Refused input must leave
 * the earlier values in place. The size helpers for pixels, samples and channels are checked at
 * the end, including their answer of 0 for unknown values.
 */
#include <Conf/IFormatCodecAudio.h>
#include <Conf/IFormatCodecVideo.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace {

using namespace Pellix;
using Conf::FrameInfo;
using Conf::IFormatCodecAudio;
using Conf::IFormatCodecVideo;
using Conf::SampleInfo;

TEST(FormatCodecVideoTest, SizeIsReadableThroughTheTreeAndFrameInfo)
{
    const SP<IFormatCodecVideo> codec = IFormatCodecVideo::Create();
    EXPECT_EQ(codec->GetProperty().GetType(), PROPERTY_NODE);
    // Before any initialisation the frame reads as zeros; asking for it must not throw.
    EXPECT_EQ(codec->GetFrameInfo(), (FrameInfo{0, 0, 0, 0}));

    codec->InitByPixelAspect(1280, 720, 1, 1);
    EXPECT_EQ(codec->GetProperty()[IFormatCodecVideo::TAG_WIDTH].GetInt64(), 1280);
    // std::as_const makes this a call on a const codec, so the size has to be readable without
    // write access too.
    EXPECT_EQ(std::as_const(*codec).GetProperty()[IFormatCodecVideo::TAG_HEIGHT].GetInt64(), 720);
    EXPECT_EQ(codec->GetFrameInfo(), (FrameInfo{1280, 720, 1, 1}));

    // Initialising again replaces the values instead of adding children.
    const std::size_t children = codec->GetProperty().Children().size();
    codec->InitByPixelAspect(640, 480, 4, 3);
    EXPECT_EQ(codec->GetProperty().Children().size(), children);
    EXPECT_EQ(codec->GetFrameInfo(), (FrameInfo{640, 480, 4, 3}));
}

TEST(FormatCodecVideoTest, CodecsInitialisedAlikeDescribeEqualFrames)
{
    // The deduced return type is a value, so the FrameInfo stays usable after the codec handle
    // goes out of scope at the end of the call.
    const auto make = [](unsigned w, unsigned h, unsigned hs, unsigned vs) {
        const SP<IFormatCodecVideo> codec = IFormatCodecVideo::Create();
        codec->InitByPixelAspect(w, h, hs, vs);
        return codec->GetFrameInfo();
    };
    EXPECT_EQ(make(1920, 1080, 1, 1), make(1920, 1080, 1, 1));
    EXPECT_EQ(make(720, 576, 16, 15), make(720, 576, 32, 30)); // same aspect, other terms
    EXPECT_NE(make(1920, 1080, 1, 1), make(1920, 1088, 1, 1));
    // Both frames are 720x576, but 16/15 is about 1.067 and 12/11 about 1.091, so the pixel aspect
    // alone has to make them unequal.
    EXPECT_NE(make(720, 576, 16, 15), make(720, 576, 12, 11));
}

TEST(FormatCodecVideoTest, FrameRateRoundTripsAsGiven)
{
    const SP<IFormatCodecVideo> codec = IFormatCodecVideo::Create();
    codec->SetFrameRate(30000, 1001);
    EXPECT_EQ(codec->GetProperty()[IFormatCodecVideo::TAG_FPS].GetRatio(), (Core::Ratio{30000, 1001}));
    codec->SetFrameRate(0, 1); // a setting without frame rates
    EXPECT_EQ(codec->GetProperty()[IFormatCodecVideo::TAG_FPS].GetRatio(), (Core::Ratio{0, 1}));
    codec->SetFrameRate(60, 2);
    EXPECT_EQ(codec->GetProperty()[IFormatCodecVideo::TAG_FPS].GetRatio(), (Core::Ratio{60, 2}));

    // A zero numerator is accepted above, while a zero denominator is refused. The 60/2 stored
    // before must survive, so the check has to come before the write.
    EXPECT_THROW(codec->SetFrameRate(30, 0), std::invalid_argument);
    EXPECT_EQ(codec->GetProperty()[IFormatCodecVideo::TAG_FPS].GetRatio(), (Core::Ratio{60, 2}));
}

TEST(FormatCodecVideoTest, PixelFormatAndRangeChecks)
{
    const SP<IFormatCodecVideo> codec = IFormatCodecVideo::Create();
    EXPECT_EQ(codec->GetPixelFormat(), PIX_FMT_NONE);
    codec->SetPixelFormat(PIX_FMT_BGRA);
    EXPECT_EQ(codec->GetPixelFormat(), PIX_FMT_BGRA);
    EXPECT_EQ(static_cast<int>(codec->GetPixelFormat()), 30);

    codec->InitByPixelAspect(100, 100, 1, 1);
    // 3000000000 fits a 32-bit unsigned int but exceeds 2147483647, the largest signed one. The
    // other arguments equal the stored ones, so a partial write could only show in the width.
    EXPECT_THROW(codec->InitByPixelAspect(3000000000U, 100, 1, 1), std::out_of_range);
    EXPECT_EQ(codec->GetFrameInfo(), (FrameInfo{100, 100, 1, 1}));
}

TEST(FormatCodecVideoTest, ZeroSpacingsAreRefusedAndChangeNothing)
{
    const SP<IFormatCodecVideo> codec = IFormatCodecVideo::Create();
    // A valid starting state that differs from the refused calls in both width and height, so that
    // a partly applied call is noticed.
    codec->InitByPixelAspect(720, 576, 16, 15);
    for (const auto& [hSpacing, vSpacing] :
         {std::pair{0U, 0U}, std::pair{0U, 1U}, std::pair{1U, 0U}, std::pair{0U, 7U}}) {
        // All pairs run through the same two checks; the trace tells which pair failed.
        SCOPED_TRACE(std::to_string(hSpacing) + ":" + std::to_string(vSpacing));
        EXPECT_THROW(codec->InitByPixelAspect(640, 480, hSpacing, vSpacing), std::invalid_argument);
        EXPECT_EQ(codec->GetFrameInfo(), (FrameInfo{720, 576, 16, 15}));
    }
}

TEST(FormatCodecAudioTest, SampleInfoFollowsLayoutFormatAndRate)
{
    const SP<IFormatCodecAudio> codec = IFormatCodecAudio::Create();
    EXPECT_EQ(codec->GetProperty().GetType(), PROPERTY_NODE);
    EXPECT_EQ(codec->GetSampleInfo(), (SampleInfo{0, 0, Conf::SAMPLE_FMT_NONE, 0}));

    codec->SetChannelLayout(Conf::CHANNEL_LAYOUT_STEREO);
    // The cast from 3 ties the numeric value to SAMPLE_FMT_S16, which is compared by name below.
    codec->SetSampleFormat(static_cast<Conf::SampleFormats>(3));
    // The rate is written straight into the tree, and GetSampleInfo has to pick it up from there.
    codec->GetProperty().SetChildT<long long>(IFormatCodecAudio::TAG_SAMPLE_RATE, 48000);
    EXPECT_EQ(codec->GetChannelLayout(), Conf::CHANNEL_LAYOUT_STEREO);
    EXPECT_EQ(codec->GetSampleFormat(), Conf::SAMPLE_FMT_S16);
    EXPECT_EQ(codec->GetSampleInfo(), (SampleInfo{48000, 2, Conf::SAMPLE_FMT_S16, 2}));

    // Layout value 10 has to give four channels. The last field stays 2 because it is the size of
    // one sample, not of a sample for all channels, which would be 8 bytes.
    codec->SetChannelLayout(static_cast<Conf::ChannelLayout>(10));
    codec->GetProperty().SetChildT<long long>(IFormatCodecAudio::TAG_SAMPLE_RATE, 44100);
    EXPECT_EQ(codec->GetSampleInfo(), (SampleInfo{44100, 4, Conf::SAMPLE_FMT_S16, 2}));
    // Setting the rate twice leaves one child, and neither the layout nor the sample format adds
    // another.
    EXPECT_EQ(codec->GetProperty().Children().size(), 1U);
}

TEST(FormatCodecAudioTest, UnusableRatesReadAsUnknown)
{
    const SP<IFormatCodecAudio> codec = IFormatCodecAudio::Create();
    // Negative, zero, and 2^40, which is beyond a 32-bit int: the tree accepts each of them, but
    // the derived rate has to be 0 and not a truncated number.
    for (const long long rate : {-1LL, 0LL, 1LL << 40}) {
        codec->GetProperty().SetChildT<long long>(IFormatCodecAudio::TAG_SAMPLE_RATE, rate);
        EXPECT_EQ(codec->GetSampleInfo().sampleRate, 0) << rate;
    }
    // This replaces the integer child with a string. Reading the sample info has to give 0 and not
    // let a type mismatch escape as an exception.
    codec->GetProperty().SetChildT<std::string>(IFormatCodecAudio::TAG_SAMPLE_RATE, "fast");
    EXPECT_EQ(codec->GetSampleInfo().sampleRate, 0);
}

TEST(EnumerationSizesTest, PixelSampleAndChannelSizes)
{
    EXPECT_EQ(BytesPerPixel(PIX_FMT_BGRA), 4U);
    EXPECT_EQ(BytesPerPixel(PIX_FMT_RGB24), 3U);
    EXPECT_EQ(BytesPerPixel(PIX_FMT_GRAY8), 1U);
    EXPECT_EQ(BytesPerPixel(PIX_FMT_NONE), 0U);
    // A number cast to the enumeration without naming a known format also gives 0, so a caller
    // must rule out 0 before dividing by the size.
    EXPECT_EQ(BytesPerPixel(static_cast<PixFmt>(12345)), 0U);
    EXPECT_EQ(Conf::BytesPerSample(Conf::SAMPLE_FMT_S16), 2);
    EXPECT_EQ(Conf::BytesPerSample(Conf::SAMPLE_FMT_NONE), 0);
    EXPECT_EQ(Conf::ChannelCount(Conf::CHANNEL_LAYOUT_UNKNOWN), 0);
    EXPECT_EQ(Conf::ChannelCount(Conf::CHANNEL_LAYOUT_MONO), 1);
    EXPECT_EQ(Conf::ChannelCount(Conf::CHANNEL_LAYOUT_QUAD), 4);
}

} // namespace
