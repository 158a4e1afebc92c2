/*
 * Checks the names that AudioFormatGetProperty gives for stream descriptions and channel layouts,
 * and the errors it returns for sizes and properties it cannot serve. The tests that expect a name
 * go through ask, which makes the call, checks the ownership of the returned string and turns it
 * into a std::string. Two parameterized suites compare names case by case, while the plain tests
 * at the end pass sizes that are too small and an unknown property.
 */
#include "TestSupport.h"

#include "Platform/AudioToolbox/AudioToolbox.h"
#include "Platform/CoreFoundation/CoreFoundation.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

using KorosPlatformTests::PlatformTest;

namespace {

class AudioFormatTest : public PlatformTest {
protected:
    // The name, or nullopt when none came back; asserts that a name is a +1 string.
    static std::optional<std::string> ask(AudioFormatPropertyID property, UInt32 specifierSize, const void* specifier,
                                          OSStatus* status = nullptr)
    {
        // Starts as null because a null name afterwards is how the helper tells that nothing came
        // back.
        CFStringRef name = nullptr;
        UInt32 size = sizeof name;
        const OSStatus result = AudioFormatGetProperty(property, specifierSize, specifier, &size, &name);
        // Stored before the early return, so a caller that gets nullopt can still look at the
        // error.
        if (status) {
            *status = result;
        }
        if (!name) {
            return std::nullopt;
        }
        EXPECT_EQ(result, noErr);
        EXPECT_EQ(size, sizeof name);
        // The text is copied out first, since the string may be gone after the release below.
        std::string text = name->UTF8String();
        EXPECT_EQ(CFGetRetainCount(name), 1);
        CFRelease(name);
        return text;
    }

    // Fills in the fields these tests vary and leaves the rest at zero, including the bytes per
    // frame and per packet.
    static AudioStreamBasicDescription pcm(double rate, UInt32 channels, UInt32 bits, AudioFormatFlags flags)
    {
        AudioStreamBasicDescription asbd{};
        asbd.mSampleRate = rate;
        asbd.mFormatID = kAudioFormatLinearPCM;
        asbd.mFormatFlags = flags;
        asbd.mChannelsPerFrame = channels;
        asbd.mBitsPerChannel = bits;
        return asbd;
    }
};

// One description and the name it should get. An expected value of nullopt means that the call
// must fail and return no string.
struct FormatNameCase {
    // Becomes part of the test's name, so it must be unique in the suite and made of letters,
    // digits or underscores.
    const char* name;
    AudioStreamBasicDescription asbd;
    std::optional<std::string> expected;
};

class FormatNameTest : public AudioFormatTest, public testing::WithParamInterface<FormatNameCase> {};

TEST_P(FormatNameTest, NamesKnownFormatsAndNothingElse)
{
    const FormatNameCase& c = GetParam();
    OSStatus status = noErr;
    EXPECT_EQ(ask(kAudioFormatProperty_FormatName, sizeof c.asbd, &c.asbd, &status), c.expected);
    // Success and a name have to go together: an error alongside a name fails here, and so does
    // noErr without one.
    EXPECT_EQ(status == noErr, c.expected.has_value());
}

// The rate is fixed, which is why the expected names of the compressed formats end in 8000 Hz.
AudioStreamBasicDescription Compressed(AudioFormatID id, UInt32 channels)
{
    AudioStreamBasicDescription asbd{};
    asbd.mSampleRate = 8000;
    asbd.mFormatID = id;
    asbd.mChannelsPerFrame = channels;
    return asbd;
}

// The fixture's pcm is protected and out of reach for the parameter list below, so that list uses
// this free function.
AudioStreamBasicDescription Pcm(double rate, UInt32 channels, UInt32 bits, AudioFormatFlags flags)
{
    AudioStreamBasicDescription asbd{};
    asbd.mSampleRate = rate;
    asbd.mFormatID = kAudioFormatLinearPCM;
    asbd.mFormatFlags = flags;
    asbd.mChannelsPerFrame = channels;
    asbd.mBitsPerChannel = bits;
    return asbd;
}

// The rows vary one part of the name at a time. Zero channels drops the channel part, one channel
// gives the singular, and 44100.5 keeps its fraction where 48000 shows none. The unknown format is
// the one row that expects no name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatNameTest,
    testing::Values(
        FormatNameCase{"StereoPcm", Pcm(48000, 2, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked),
                       "Linear PCM, 16-bit signed integer, 2 channels, 48000 Hz"},
        FormatNameCase{"MonoPcm", Pcm(44100, 1, 16, kAudioFormatFlagIsSignedInteger), "Linear PCM, 16-bit signed integer, 1 channel, 44100 Hz"},
        FormatNameCase{"ChannelsLeftOut", Pcm(48000, 0, 16, kAudioFormatFlagIsSignedInteger),
                       "Linear PCM, 16-bit signed integer, 48000 Hz"},
        FormatNameCase{"Float", Pcm(96000, 2, 32, kAudioFormatFlagIsFloat), "Linear PCM, 32-bit float, 2 channels, 96000 Hz"},
        FormatNameCase{"FractionalRate", Pcm(44100.5, 0, 24, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian),
                       "Linear PCM, 24-bit big-endian signed integer, 44100.5 Hz"},
        FormatNameCase{"Aac", Compressed(kAudioFormatMPEG4AAC, 2), "AAC, 2 channels, 8000 Hz"},
        FormatNameCase{"ULaw", Compressed(kAudioFormatULaw, 1), "\xC2\xB5Law 2:1, 1 channel, 8000 Hz"},
        FormatNameCase{"Unknown", Compressed(FourCC("zzzz"), 2), std::nullopt}),
    [](const testing::TestParamInfo<FormatNameCase>& info) { return info.param.name; });

struct LayoutNameCase {
    const char* name;
    AudioChannelLayoutTag tag;
    // A plain string rather than an optional: a tag without a name still yields a string, an empty
    // one.
    std::string expected;
};

class LayoutNameTest : public AudioFormatTest, public testing::WithParamInterface<LayoutNameCase> {};

TEST_P(LayoutNameTest, NamesKnownLayoutsAndGivesAnEmptyNameForOthers)
{
    AudioChannelLayout layout{};
    layout.mChannelLayoutTag = GetParam().tag;
    // A missing string would arrive as nullopt, which differs from an empty string, so the rows
    // expecting "" do require a string to come back.
    EXPECT_EQ(ask(kAudioFormatProperty_ChannelLayoutName, sizeof layout, &layout), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LayoutNameTest,
                         testing::Values(LayoutNameCase{"Mono", kAudioChannelLayoutTag_Mono, "Mono"},
                                         LayoutNameCase{"Stereo", kAudioChannelLayoutTag_Stereo, "Stereo"},
                                         LayoutNameCase{"Headphones", kAudioChannelLayoutTag_StereoHeadphones,
                                                        "Stereo Headphones"},
                                         LayoutNameCase{"Quad", kAudioChannelLayoutTag_Quadraphonic, "Quadraphonic"},
                                         LayoutNameCase{"Bitmap", kAudioChannelLayoutTag_UseChannelBitmap, ""},
                                         LayoutNameCase{"Descriptions", kAudioChannelLayoutTag_UseChannelDescriptions, ""},
                                         LayoutNameCase{"Unlisted", 0x930008, ""}),
                         [](const testing::TestParamInfo<LayoutNameCase>& info) { return info.param.name; });

TEST_F(AudioFormatTest, NeverReadsPastTheSpecifier)
{
    const auto asbd = pcm(48000, 2, 16, kAudioFormatFlagIsSignedInteger);
    OSStatus status = noErr;
    // One byte short of a full description, which must be refused rather than read in part.
    EXPECT_EQ(ask(kAudioFormatProperty_FormatName, sizeof asbd - 1, &asbd, &status), std::nullopt);
    EXPECT_EQ(status, kAudioFormatBadSpecifierSizeError);

    // A layout header on its own (12 bytes) is enough for a tag.
    alignas(AudioChannelLayout) std::uint8_t header[offsetof(AudioChannelLayout, mChannelDescriptions)] = {};
    // Copied as bytes to the start of the header, where the layout keeps its tag.
    const AudioChannelLayoutTag stereo = kAudioChannelLayoutTag_Stereo;
    std::memcpy(header, &stereo, sizeof stereo);
    EXPECT_EQ(ask(kAudioFormatProperty_ChannelLayoutName, sizeof header, header), "Stereo");
    EXPECT_EQ(ask(kAudioFormatProperty_ChannelLayoutName, sizeof header - 1, header, &status), std::nullopt);
    EXPECT_EQ(status, kAudioFormatBadSpecifierSizeError);

    // A layout naming more descriptions than its size holds.
    AudioChannelLayout layout{};
    layout.mNumberChannelDescriptions = 2;
    EXPECT_EQ(ask(kAudioFormatProperty_ChannelLayoutName, sizeof layout, &layout, &status), std::nullopt);
    EXPECT_EQ(status, kAudioFormatBadSpecifierSizeError);
}

TEST_F(AudioFormatTest, RefusesAnOutputAreaTooSmallForAStringReference)
{
    const auto asbd = pcm(48000, 2, 16, kAudioFormatFlagIsSignedInteger);
    CFStringRef name = nullptr;
    // One byte less than a pointer needs. The call must report the size and leave the name null.
    UInt32 size = sizeof name - 1;
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatName, sizeof asbd, &asbd, &size, &name),
              kAudioFormatBadPropertySizeError);
    EXPECT_EQ(name, nullptr);
    // Restored to the full size so that the unknown property is the only thing wrong with the next
    // call.
    size = sizeof name;
    EXPECT_EQ(AudioFormatGetProperty(FourCC("nope"), sizeof asbd, &asbd, &size, &name), kAudioFormatUnsupportedPropertyError);
}

} // namespace
