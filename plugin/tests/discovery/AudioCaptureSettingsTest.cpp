/*
 * Checks how a platform audio format is turned into the host's codec description and display name.
 * Most tests are tables: a request describes a stream, a layout tag and a name extension, a
 * platform format is made from it, and the settings built over that format are asked for one
 * property. Stream and layout may each be absent, and the tests fix what is then left unset or
 * unknown. The fixture compares the number of live platform objects before and after each test.
 */
#include "PlatformFormats.h"

#include "CaptureAVF/CaptureSettings/AudioCaptureSettings.h"

#include <Conf/ChannelLayout.h>
#include <Conf/IFormatCodecAudio.h>
#include <Conf/SampleFormats.h>
#include <Interfaces/CaptureType.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using Pellix::SP;
using Koros::AVF::AudioCaptureSettings;
using KorosTest::AudioFormatRequest;
using KorosTest::MakeAudioFormat;
using KorosTest::PcmStream;
using Pellix::Conf::IFormatCodecAudio;

class AudioCaptureSettingsTest : public testing::Test {
protected:
    // Runs after the test body's locals are gone, so a format still alive here was leaked.
    void TearDown() override { EXPECT_EQ(NSObject::liveObjectCount(), m_liveObjects); }

    // The format and the settings are both released on return, so the codec must remain usable
    // without them.
    static SP<IFormatCodecAudio> CodecOf(const AudioFormatRequest& request)
    {
        const NSRef<AVCaptureDeviceFormat> format = MakeAudioFormat(request);
        return AudioCaptureSettings::Create(format.get())->GetFormatCodec();
    }

    static std::string DisplayNameOf(const AudioFormatRequest& request)
    {
        const NSRef<AVCaptureDeviceFormat> format = MakeAudioFormat(request);
        return AudioCaptureSettings::Create(format.get())->GetDisplayName();
    }

    // The sample-rate child, if the codec has one.
    static std::optional<long long> SampleRateOf(const SP<IFormatCodecAudio>& codec)
    {
        const Pellix::Core::Property& property = codec->GetProperty();
        const auto child = property.FindChild(IFormatCodecAudio::TAG_SAMPLE_RATE);
        // A missing rate is kept apart from a rate of 0, which is a value the codec does store,
        // for instance for NaN.
        if (child == property.Children().end()) {
            return std::nullopt;
        }
        return child->GetInt64();
    }

private:
    std::int64_t m_liveObjects = NSObject::liveObjectCount();
};

TEST_F(AudioCaptureSettingsTest, ChannelLayoutTagsMapToHostLayouts)
{
    struct Case {
        std::optional<AudioChannelLayoutTag> tag;
        Pellix::Conf::ChannelLayout expected;
    };
    // The stream has 2 channels in each case, so only the tag can make the difference: the
    // quadraphonic tag gives a quad layout in spite of the 2 channels, and without a tag the
    // layout stays unknown instead of being taken for stereo.
    const Case cases[] = {
        {kAudioChannelLayoutTag_Mono, Pellix::Conf::CHANNEL_LAYOUT_MONO},
        {kAudioChannelLayoutTag_Stereo, Pellix::Conf::CHANNEL_LAYOUT_STEREO},
        {kAudioChannelLayoutTag_StereoHeadphones, Pellix::Conf::CHANNEL_LAYOUT_STEREO},
        {kAudioChannelLayoutTag_Quadraphonic, Pellix::Conf::CHANNEL_LAYOUT_QUAD},
        {kAudioChannelLayoutTag_UseChannelDescriptions, Pellix::Conf::CHANNEL_LAYOUT_UNKNOWN},
        {kAudioChannelLayoutTag_UseChannelBitmap, Pellix::Conf::CHANNEL_LAYOUT_UNKNOWN},
        {0x650003, Pellix::Conf::CHANNEL_LAYOUT_UNKNOWN},
        {std::nullopt, Pellix::Conf::CHANNEL_LAYOUT_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag ? std::to_string(*c.tag) : std::string("no layout"));
        EXPECT_EQ(CodecOf({PcmStream(48000, 2), c.tag, nullptr})->GetChannelLayout(), c.expected);
    }
}

TEST_F(AudioCaptureSettingsTest, SampleRateIsTruncatedAndClampedToThirtyTwoBits)
{
    struct Case {
        double rate;
        long long expected;
    };
    // Truncation goes toward zero, so -1.5 gives -1 and 44099.99 gives 44099. NaN becomes 0, and
    // rates beyond the range stop at the 32-bit limits, since C++ leaves converting an
    // out-of-range double to an integer undefined.
    const Case cases[] = {
        {48000.0, 48000},
        {44100.0, 44100},
        {44099.99, 44099},
        {8000.5, 8000},
        {0.0, 0},
        {-1.5, -1},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e12, std::numeric_limits<std::int32_t>::max()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()},
        {-1e12, std::numeric_limits<std::int32_t>::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(SampleRateOf(CodecOf({PcmStream(c.rate, 2), kAudioChannelLayoutTag_Stereo, nullptr})),
                  c.expected);
    }
}

TEST_F(AudioCaptureSettingsTest, SampleFormatIsThreeForEveryLinearPcmOnly)
{
    struct Case {
        AudioFormatID formatID;
        std::uint32_t bits;
        AudioFormatFlags flags;
        Pellix::Conf::SampleFormats expected;
    };
    // Neither the bit depth nor integer against float changes the result for linear PCM; other
    // format ids give -1, even with 8 bits per sample.
    const Case cases[] = {
        {kAudioFormatLinearPCM, 16, kAudioFormatFlagIsSignedInteger, static_cast<Pellix::Conf::SampleFormats>(3)},
        {kAudioFormatLinearPCM, 24, kAudioFormatFlagIsSignedInteger, static_cast<Pellix::Conf::SampleFormats>(3)},
        {kAudioFormatLinearPCM, 32, kAudioFormatFlagIsFloat, static_cast<Pellix::Conf::SampleFormats>(3)},
        {kAudioFormatMPEG4AAC, 0, 0, static_cast<Pellix::Conf::SampleFormats>(-1)},
        {kAudioFormatULaw, 8, 0, static_cast<Pellix::Conf::SampleFormats>(-1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formatID);
        // Starts as a PCM stream, whose id and flags are then replaced by the case's own.
        AudioStreamBasicDescription stream = PcmStream(44100, 1, c.bits);
        stream.mFormatID = c.formatID;
        stream.mFormatFlags = c.flags;
        EXPECT_EQ(CodecOf({stream, kAudioChannelLayoutTag_Mono, nullptr})->GetSampleFormat(), c.expected);
    }
}

TEST_F(AudioCaptureSettingsTest, DescriptionWithoutStreamKeepsLayoutOnly)
{
    // The name extension says PCM, yet without a stream description neither the sample format nor
    // the rate may be filled in.
    const SP<IFormatCodecAudio> codec = CodecOf({std::nullopt, kAudioChannelLayoutTag_Stereo, "Linear PCM"});
    EXPECT_EQ(codec->GetChannelLayout(), Pellix::Conf::CHANNEL_LAYOUT_STEREO);
    EXPECT_EQ(SampleRateOf(codec), std::nullopt);
    EXPECT_EQ(codec->GetSampleFormat(), Pellix::Conf::SAMPLE_FMT_NONE);
}

TEST_F(AudioCaptureSettingsTest, DisplayNameJoinsFormatAndLayoutNames)
{
    const AudioStreamBasicDescription stereo = PcmStream(48000, 2);
    AudioStreamBasicDescription withoutChannels = stereo;
    withoutChannels.mChannelsPerFrame = 0;
    // value() throws if the platform has no name for the format, which ends the test here instead
    // of comparing with an empty name.
    const std::string channelless = KorosTest::PlatformFormatName(withoutChannels).value();
    const std::string withChannels = KorosTest::PlatformFormatName(stereo).value();
    // If both names were equal, the table could not tell which one the settings had asked for.
    ASSERT_NE(channelless, withChannels);

    // A format id the platform has no name for, so the name has to come from the extension.
    AudioStreamBasicDescription unnamed = stereo;
    unnamed.mFormatID = FourCC("????");
    struct Case {
        const char* name;
        AudioFormatRequest request;
        std::string expected;
    };
    // The extension steps in only when a stream exists but has no platform name. Without any
    // format name the result is "Unknown" alone, and a layout name is not added to it; without a
    // stream description even a given extension is ignored.
    const Case cases[] = {
        // The layout name speaks of the channels, so the format name is asked for without them.
        {"LayoutName", {stereo, kAudioChannelLayoutTag_Stereo, nullptr}, channelless + ", Stereo"},
        {"HeadphonesLayoutName", {stereo, kAudioChannelLayoutTag_StereoHeadphones, nullptr},
         channelless + ", Stereo Headphones"},
        // An empty layout name is dropped, and the format name keeps its channels.
        {"UnnamedLayout", {stereo, kAudioChannelLayoutTag_UseChannelBitmap, nullptr}, withChannels},
        {"NoLayout", {stereo, std::nullopt, nullptr}, withChannels},
        {"ExtensionWhenPlatformHasNoName", {unnamed, kAudioChannelLayoutTag_Stereo, "Vendor Codec"},
         "Vendor Codec, Stereo"},
        {"ExtensionAloneWithoutLayoutName", {unnamed, std::nullopt, "Vendor Codec"}, "Vendor Codec"},
        {"NoNameAnywhere", {unnamed, kAudioChannelLayoutTag_Stereo, nullptr}, "Unknown"},
        {"NoStreamDescription", {std::nullopt, kAudioChannelLayoutTag_Stereo, "Vendor Codec"}, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DisplayNameOf(c.request), c.expected);
    }
}

TEST_F(AudioCaptureSettingsTest, SettingsShareOneCodecAndReportAudio)
{
    const NSRef<AVCaptureDeviceFormat> format = MakeAudioFormat({PcmStream(48000, 2), kAudioChannelLayoutTag_Stereo, nullptr});
    // Taken before the settings exist, as the base for both checks: one reference more while they
    // live, and the same count again once the inner block has destroyed them.
    const std::int32_t formatReferences = static_cast<std::int32_t>(format->retainCount());
    {
        const SP<AudioCaptureSettings> settings = AudioCaptureSettings::Create(format.get());
        EXPECT_EQ(format->retainCount(), formatReferences + 1);
        // Two calls must return the same codec object, not a new one each time.
        EXPECT_EQ(settings->GetFormatCodec(), settings->GetFormatCodec());
        EXPECT_EQ(settings->GetSupportedCaptureType(), Koros::CaptureType::CAPTURE_AUDIO);
        EXPECT_FALSE(settings->IsDefault());
        EXPECT_EQ(static_cast<AVCaptureDeviceFormat*>(*settings), format.get());
        EXPECT_EQ(settings->GetFormatCodec()->GetSampleInfo().sampleRate, 48000);
    }
    EXPECT_EQ(format->retainCount(), formatReferences);
}

} // namespace
