/*
 * Parses caps strings, has CapsFormatMapping turn them into an ordered list of device formats, and
 * compares that list with tables of expected values. Small helpers render a format's size, frame
 * durations and pixel aspect as text, so a table row reads like the result it stands for. The two
 * flags of formatsOf select video and audio, and audio can also take the device's own rate and
 * channel count. Later tests pass a format on to captureCaps, for what is asked of the device, and
 * to deliveredAudioCaps, for what comes out. Order matters throughout: lists are compared position
 * by position, and the tests of those two calls use the first format.
 */
#include "sources/gstreamer/CapsFormatMapping.h"

#include "Platform/AVFoundation/AVFrameRateRange.h"
#include "Platform/CoreFoundation/CFDictionary.h"
#include "Platform/CoreFoundation/CFNumber.h"
#include "Platform/CoreFoundation/CFString.h"
#include "Platform/Foundation/NSArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KorosPlatform::CapsFormatMapping;
using KorosPlatform::DeviceFormat;
using KorosPlatform::GstHandle;

// Text that does not parse is recorded as a failure without stopping the test, and the null handle
// is still returned. Callers often pass Caps(...).get() straight into formatsOf, so the caps are
// released at the end of that statement; a format read afterwards must own whatever it needs from
// them.
GstHandle<GstCaps> Caps(const std::string& text)
{
    auto caps = GstHandle<GstCaps>::adopt(gst_caps_from_string(text.c_str()));
    EXPECT_TRUE(caps) << text;
    return caps;
}

// Prints value and timescale as stored, without reducing them, so 2/60 and 1/30 would differ here
// although they are equal times. That pins the exact form, such as 1001/30000 for NTSC.
std::string Text(CMTime time)
{
    return std::to_string(time.value) + "/" + std::to_string(time.timescale);
}

// "WxH" of a video format.
std::string Size(const DeviceFormat& format)
{
    const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(format.format->formatDescription());
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Each range as "shortest..longest" frame duration.
std::vector<std::string> Ranges(const DeviceFormat& format)
{
    std::vector<std::string> ranges;
    // The shortest duration belongs to the highest rate, so a caps range of 5 to 60 frames per
    // second reads "1/60..1/5". A single rate has equal ends, as in "1/30..1/30".
    for (auto* range : format.format->videoSupportedFrameRateRanges()->objectsOfType<AVFrameRateRange>()) {
        ranges.push_back(Text(range->minFrameDuration()) + ".." + Text(range->maxFrameDuration()));
    }
    return ranges;
}

// "h:v" of the pixel-aspect extension, or "none".
std::string Aspect(const DeviceFormat& format)
{
    // The description keeps ownership of the extension and of the numbers inside it, so nothing is
    // released here.
    auto* aspect = static_cast<CFDictionaryRef>(
        CMFormatDescriptionGetExtension(format.format->formatDescription(), kCVImageBufferPixelAspectRatioKey));
    // A missing extension is kept apart from a square one: caps that state 1/1 give "1:1", while
    // caps with no aspect, or with a range of aspects, give "none".
    if (!aspect) {
        return "none";
    }
    std::int32_t horizontal = 0;
    std::int32_t vertical = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(aspect, kCVImageBufferPixelAspectRatioHorizontalSpacingKey)),
                     kCFNumberSInt32Type, &horizontal);
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(aspect, kCVImageBufferPixelAspectRatioVerticalSpacingKey)),
                     kCFNumberSInt32Type, &vertical);
    return std::to_string(horizontal) + ":" + std::to_string(vertical);
}

struct VideoCapsCase {
    const char* name;
    const char* caps;
    // One entry per expected format, in published order; an empty list expects no format at all.
    std::vector<std::string> sizes;
    std::vector<std::string> ranges; // of every format
    std::string aspect;
};

class VideoFormatTest : public testing::TestWithParam<VideoCapsCase> {};

// Sizes are collected and compared once after the loop, so a missing, extra or misplaced format
// shows the whole list. Where no format is expected the loop body does not run, and the empty size
// list alone decides.
TEST_P(VideoFormatTest, MapsSizesRatesAndAspectExactly)
{
    const VideoCapsCase& test = GetParam();
    const auto formats = CapsFormatMapping::formatsOf(Caps(test.caps).get(), true, false);
    std::vector<std::string> sizes;
    for (const DeviceFormat& format : formats) {
        sizes.push_back(Size(format));
        EXPECT_EQ(format.mediaType, kCMMediaType_Video);
        // The media type is held both beside the format and inside its description, and the two
        // have to agree.
        EXPECT_EQ(CMFormatDescriptionGetMediaType(format.format->formatDescription()), kCMMediaType_Video);
        EXPECT_EQ(Ranges(format), test.ranges) << Size(format);
        EXPECT_EQ(Aspect(format), test.aspect) << Size(format);
    }
    EXPECT_EQ(sizes, test.sizes);
}

// A rate range is published whole first, then as single common rates strictly inside it: 25 to 30
// gives "1/30..1/25" and then only 30000/1001, because 25 and 30 are already its ends. An open
// range is first clamped to 1 to 240. Size ranges give the common sizes that fit, those up to
// 1920x1080 first and larger ones after. A step filters too: with widths in steps of 320 and
// heights in steps of 240, 640x480 stays, but 640x360 goes because 360 is not a multiple of 240.
INSTANTIATE_TEST_SUITE_P(
    Caps, VideoFormatTest,
    testing::Values(
        VideoCapsCase{"NtscRateStaysExact", "video/x-raw, format=YUY2, width=1280, height=720, framerate=30000/1001",
                  {"1280x720"}, {"1001/30000..1001/30000"}, "none"},
        VideoCapsCase{"RateListGivesOneRangePerRate",
                  "video/x-raw, format=YUY2, width=640, height=480, framerate={ 30/1, 15/1 }, pixel-aspect-ratio=1/1",
                  {"640x480"}, {"1/30..1/30", "1/15..1/15"}, "1:1"},
        VideoCapsCase{"RateRangeKeepsBothEndsAndGivesTheCommonRatesInside",
                  "video/x-raw, format=NV12, width=320, height=240, framerate=[ 5/1, 60/1 ]",
                  {"320x240"},
                  {"1/60..1/5", "1/10..1/10", "1/15..1/15", "1/24..1/24", "1/25..1/25", "1001/30000..1001/30000",
                   "1/30..1/30", "1/50..1/50", "1001/60000..1001/60000"},
                  "none"},
        VideoCapsCase{"OpenRateRangeIsClamped",
                  "video/x-raw, format=NV12, width=320, height=240, framerate=[ 0/1, 2147483647/1 ]", {"320x240"},
                  {"1/240..1/1", "1/5..1/5", "1/10..1/10", "1/15..1/15", "1/24..1/24", "1/25..1/25",
                   "1001/30000..1001/30000", "1/30..1/30", "1/50..1/50", "1001/60000..1001/60000", "1/60..1/60",
                   "1/120..1/120"},
                  "none"},
        VideoCapsCase{"NarrowRateRangeHasNothingInside",
                  "video/x-raw, format=NV12, width=320, height=240, framerate=[ 25/1, 30/1 ]", {"320x240"},
                  {"1/30..1/25", "1001/30000..1001/30000"}, "none"},
        VideoCapsCase{"VariableRateIsLeftOut", "video/x-raw, format=NV12, width=320, height=240, framerate=0/1",
                  {"320x240"}, {}, "none"},
        VideoCapsCase{"NonSquarePixels",
                  "video/x-raw, format=UYVY, width=720, height=576, framerate=25/1, pixel-aspect-ratio=12/11",
                  {"720x576"}, {"1/25..1/25"}, "12:11"},
        VideoCapsCase{"AspectRangeMeansSquare",
                  "video/x-raw, format=BGRA, width=64, height=48, framerate=30/1, "
                  "pixel-aspect-ratio=[ 1/2147483647, 2147483647/1 ]",
                  {"64x48"}, {"1/30..1/30"}, "none"},
        VideoCapsCase{"SizeRangeGivesTheCommonSizesInside",
                  "video/x-raw, format=NV12, width=[ 160, 1920 ], height=[ 120, 1080 ], framerate=30/1",
                  {"1920x1080", "1280x720", "1024x768", "800x600", "640x480", "640x360", "320x240", "160x120"},
                  {"1/30..1/30"}, "none"},
        VideoCapsCase{"OpenSizeRangeStartsWithTheLargestUpTo1080p",
                  "video/x-raw, format=YUY2, width=[ 1, 2147483647 ], height=[ 1, 2147483647 ], framerate=30/1",
                  {"1920x1080", "1280x720", "1024x768", "800x600", "640x480", "640x360", "320x240", "160x120",
                   "3840x2160", "2560x1440"},
                  {"1/30..1/30"}, "none"},
        VideoCapsCase{"SteppedRangeSkipsSizesOffTheStep",
                  "video/x-raw, format=NV12, width=[ 320, 1280, 320 ], height=[ 240, 720, 240 ], framerate=30/1",
                  {"1280x720", "640x480", "320x240"}, {"1/30..1/30"}, "none"},
        VideoCapsCase{"RangeWithoutACommonSizeGivesItsLargest",
                  "video/x-raw, format=NV12, width=[ 100, 150 ], height=[ 100, 150 ], framerate=30/1", {"150x150"},
                  {"1/30..1/30"}, "none"},
        VideoCapsCase{"SizeListsGiveEveryPair", "image/jpeg, width={ 1920, 1280 }, height=720, framerate=30/1",
                  {"1920x720", "1280x720"}, {"1/30..1/30"}, "none"},
        VideoCapsCase{"RangeOverTheWholeIntStillGivesItsCommonSizes",
                  "video/x-raw, format=NV12, width=(int)[ -2147483648, 2147483647 ], height=480, framerate=30/1",
                  {"640x480"}, {"1/30..1/30"}, "none"},
        VideoCapsCase{"RangeAboveTheLargestSizeGivesNoFormat",
                  "video/x-raw, format=NV12, width=[ 20000, 30000 ], height=480, framerate=30/1", {}, {}, "none"},
        VideoCapsCase{"NullFormatNameFallsBackOnTheMediaName",
                  "video/x-raw, format=(string)NULL, width=640, height=480, framerate=30/1", {"640x480"},
                  {"1/30..1/30"}, "none"}),
    [](const auto& info) { return info.param.name; });

// Five structures go in and two formats come out. H.264 is not among the captured formats, the
// audio structure is dropped because audio is not requested, and the last one has no width or
// height.
TEST(CapsFormatMappingTest, KeepsCapsOrderAndSkipsWhatItCannotCapture)
{
    const auto caps = Caps("video/x-raw, format=YUY2, width=640, height=480, framerate=30/1; "
                           "video/x-h264, width=1920, height=1080, framerate=30/1; "
                           "audio/x-raw, format=S16LE, rate=48000, channels=2; "
                           "image/jpeg, width=1280, height=720, framerate=30/1; "
                           "video/x-raw, format=YUY2, framerate=30/1");
    const auto formats = CapsFormatMapping::formatsOf(caps.get(), true, false);
    // Stops the test on a wrong count, since the lines below index both entries.
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(Size(formats[0]), "640x480");
    // The subtype shows which structure a format came from: YUY2 is published under the code
    // "yuvs", and JPEG under "jpeg".
    EXPECT_EQ(CMFormatDescriptionGetMediaSubType(formats[0].format->formatDescription()), FourCC("yuvs"));
    EXPECT_EQ(Size(formats[1]), "1280x720");
    EXPECT_EQ(CMFormatDescriptionGetMediaSubType(formats[1].format->formatDescription()), FourCC("jpeg"));

    // Both media are requested here, so the empty result comes from the input and not from the
    // flags. ANY caps hold no structures, so there is nothing to derive a format from.
    EXPECT_TRUE(CapsFormatMapping::formatsOf(nullptr, true, true).empty());
    auto any = GstHandle<GstCaps>::adopt(gst_caps_new_any());
    EXPECT_TRUE(CapsFormatMapping::formatsOf(any.get(), true, true).empty());
}

// The delivered and captured counts differ when the capture downmixes: {44100, 2, Stereo, 6} opens
// six channels on the device and hands out two.
struct AudioExpectation {
    std::int32_t rate;
    std::uint32_t channels; // delivered
    AudioChannelLayoutTag layout;
    std::int32_t captured; // channels asked of the device
};

// A layout tag carries its channel count in the low 16 bits and the kind of layout above them, so
// Discrete(6) is 0x930006. The count has to stay below 65536, or it would change the kind.
constexpr AudioChannelLayoutTag Discrete(std::uint32_t channels)
{
    return (147u << 16) | channels;
}

struct AudioCase {
    const char* name;
    const char* caps;
    // The rate and channel count the device itself reports, with 0 for unknown: {0, 4} knows only
    // the channels.
    CapsFormatMapping::NativeAudio native;
    std::vector<AudioExpectation> expected;
};

class AudioFormatTest : public testing::TestWithParam<AudioCase> {};

// The stream description is checked for what the application receives, the structure for what is
// asked of the device. Whatever sample format the caps name, such as F32LE or S32LE, the published
// one is 16-bit integer PCM.
TEST_P(AudioFormatTest, PublishesTheInterleaved16BitPcmTheCaptureDelivers)
{
    const AudioCase& test = GetParam();
    const auto formats = CapsFormatMapping::formatsOf(Caps(test.caps).get(), false, true, test.native);
    // Formats and expectations are walked with one index, so unequal lengths have to end the test
    // here.
    ASSERT_EQ(formats.size(), test.expected.size());
    for (std::size_t index = 0; index < formats.size(); ++index) {
        SCOPED_TRACE(index);
        const AudioExpectation& expected = test.expected[index];
        CMFormatDescriptionRef description = formats[index].format->formatDescription();
        EXPECT_EQ(formats[index].mediaType, kCMMediaType_Audio);
        const AudioStreamBasicDescription* asbd = CMAudioFormatDescriptionGetStreamBasicDescription(description);
        ASSERT_NE(asbd, nullptr);
        EXPECT_EQ(asbd->mSampleRate, expected.rate);
        EXPECT_EQ(asbd->mChannelsPerFrame, expected.channels);
        EXPECT_EQ(asbd->mFormatID, kAudioFormatLinearPCM);
        // Comparing the whole flag word also rules out float, big-endian and non-interleaved
        // samples.
        EXPECT_EQ(asbd->mFormatFlags, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
        EXPECT_EQ(asbd->mBitsPerChannel, 16u);
        // An interleaved frame holds one two-byte sample per channel, so six channels take 12
        // bytes.
        EXPECT_EQ(asbd->mBytesPerFrame, expected.channels * 2);
        const AudioChannelLayout* layout = CMAudioFormatDescriptionGetChannelLayout(description, nullptr);
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->mChannelLayoutTag, expected.layout);
        EXPECT_EQ(formats[index].format->videoSupportedFrameRateRanges()->count(), 0u);
        gint rate = 0;
        gint captured = 0;
        // This getter succeeds only on a single integer, so a rate or channel range left in the
        // structure would fail here. Each format must therefore be narrowed to one combination.
        EXPECT_TRUE(gst_structure_get_int(formats[index].structure.get(), "rate", &rate));
        EXPECT_TRUE(gst_structure_get_int(formats[index].structure.get(), "channels", &captured));
        EXPECT_EQ(rate, expected.rate);
        EXPECT_EQ(captured, expected.captured);
    }
}

constexpr AudioChannelLayoutTag Mono = kAudioChannelLayoutTag_Mono;
constexpr AudioChannelLayoutTag Stereo = kAudioChannelLayoutTag_Stereo;
constexpr AudioChannelLayoutTag Quad = kAudioChannelLayoutTag_Quadraphonic;

// Ranges give 48000, 44100 and 16000 where they fit, each with stereo before mono, and the
// device's own rate leads if it lies inside. A range that includes one and two channels captures
// them directly. Where only higher counts up to eight exist, stereo and mono are downmixes and
// come first: { 3, 8 } captures three channels for both, then offers 3 and 8 as discrete layouts.
// Twelve channels are offered only as they are.
INSTANTIATE_TEST_SUITE_P(
    Caps, AudioFormatTest,
    testing::Values(
        AudioCase{"StructuresInCapsOrderWithRangesGivingTheCommonRatesAndChannels",
                  "audio/x-raw, format=S16LE, layout=interleaved, rate=48000, channels=2; "
                  "audio/x-raw, format=F32LE, layout=interleaved, rate=[ 8000, 96000 ], channels=[ 1, 2 ]; "
                  "video/x-raw, format=YUY2, width=640, height=480, framerate=30/1",
                  {},
                  {{48000, 2, Stereo, 2}, {48000, 1, Mono, 1}, {44100, 2, Stereo, 2}, {44100, 1, Mono, 1},
                   {16000, 2, Stereo, 2}, {16000, 1, Mono, 1}}},
        AudioCase{"RangesOfferTheDevicesOwnRateAndChannelsFirst",
                  "audio/x-raw, format=S16LE, rate=[ 1, 2147483647 ], channels=[ 1, 2147483647 ]",
                  {96000, 2},
                  {{96000, 2, Stereo, 2}, {96000, 1, Mono, 1}, {48000, 2, Stereo, 2}, {48000, 1, Mono, 1},
                   {44100, 2, Stereo, 2}, {44100, 1, Mono, 1}, {16000, 2, Stereo, 2}, {16000, 1, Mono, 1}}},
        AudioCase{"AnOwnRateOrChannelCountOutsideTheRangesIsLeftOut",
                  "audio/x-raw, format=S16LE, rate=[ 8000, 44100 ], channels=[ 1, 2 ]",
                  {96000, 4},
                  {{44100, 2, Stereo, 2}, {44100, 1, Mono, 1}, {16000, 2, Stereo, 2}, {16000, 1, Mono, 1}}},
        AudioCase{"OwnQuadraphonicComesFirst", "audio/x-raw, format=S16LE, rate=48000, channels=[ 1, 8 ]", {0, 4},
                  {{48000, 4, Quad, 4}, {48000, 2, Stereo, 2}, {48000, 1, Mono, 1}}},
        AudioCase{"FixedSixChannelsAreDownmixedToStereoAndMonoOfferedFirst",
                  "audio/x-raw, format=S32LE, layout=interleaved, rate=44100, channels=6", {44100, 6},
                  {{44100, 2, Stereo, 6}, {44100, 1, Mono, 6}, {44100, 6, Discrete(6), 6}}},
        AudioCase{"OwnSixChannelsInARangeComeAfterTheStereoAndMonoTheDeviceGivesItself",
                  "audio/x-raw, format=S16LE, rate=48000, channels=[ 1, 8 ]", {0, 6},
                  {{48000, 2, Stereo, 2}, {48000, 1, Mono, 1}, {48000, 6, Discrete(6), 6}}},
        AudioCase{"EveryCountFromThreeToEightWithoutALayoutIsDownmixed",
                  "audio/x-raw, format=S16LE, rate=48000, channels={ 3, 8 }", {},
                  {{48000, 2, Stereo, 3}, {48000, 1, Mono, 3}, {48000, 3, Discrete(3), 3},
                   {48000, 8, Discrete(8), 8}}},
        AudioCase{"MoreThanEightChannelsHaveNoPositionsToDownmixFrom",
                  "audio/x-raw, format=S16LE, rate=48000, channels=12", {}, {{48000, 12, Discrete(12), 12}}},
        AudioCase{"NoChannelCountIsMono", "audio/x-raw, format=S16LE, rate=16000", {}, {{16000, 1, Mono, 1}}}),
    [](const auto& info) { return info.param.name; });

// PipeWire's properties hold text; anything but a positive whole number is unknown (0).
TEST(CapsFormatMappingTest, NativeAudioComesFromTheDevicesProperties)
{
    struct Case {
        const char* properties;
        std::int32_t rate;
        std::int32_t channels;
    };
    // Text and integers are both read, but the text must be a number as a whole: "96k" gives 0,
    // not 96. A negative count and a double also give 0, as does a structure without the fields.
    for (const Case& test : {
             Case{"pipewire-proplist, audio.rate=(string)96000, audio.channels=(string)2", 96000, 2},
             Case{"props, audio.rate=(int)44100, audio.channels=(int)6", 44100, 6},
             Case{"props, audio.rate=(string)96k, audio.channels=(string)-2", 0, 0},
             Case{"props, audio.rate=(string)\"\", audio.channels=(double)2.0", 0, 0},
             Case{"props, node.name=(string)mic", 0, 0},
         }) {
        const auto properties = GstHandle<GstStructure>::adopt(gst_structure_from_string(test.properties, nullptr));
        // Without this stop, properties that failed to parse would reach the call as null, which
        // gives a rate of 0, and the cases that expect zeros could pass for the wrong reason.
        ASSERT_TRUE(properties) << test.properties;
        const auto native = CapsFormatMapping::nativeAudioOf(properties.get());
        EXPECT_EQ(native.rate, test.rate) << test.properties;
        EXPECT_EQ(native.channels, test.channels) << test.properties;
    }
    EXPECT_EQ(CapsFormatMapping::nativeAudioOf(nullptr).rate, 0);
}

// A range whose every value lies beyond what the capture takes publishes nothing rather than the limit.
TEST(CapsFormatMappingTest, AudioRangesBeyondTheLimitsGiveNoFormat)
{
    // Each string puts one field out of bounds and keeps the other acceptable, so each limit is
    // tested alone. A range that merely reaches past a limit, such as [ 1, 2147483647 ], still
    // gives formats.
    for (const char* caps : {"audio/x-raw, format=S16LE, rate=[ 400000, 500000 ], channels=2",
                             "audio/x-raw, format=S16LE, rate=48000, channels=[ 100, 200 ]"}) {
        EXPECT_TRUE(CapsFormatMapping::formatsOf(Caps(caps).get(), false, true).empty()) << caps;
    }
}

// With both flags set, neither medium is grouped or moved ahead: the formats follow their
// structures.
TEST(CapsFormatMappingTest, MuxedCapsGiveBothMediaInCapsOrder)
{
    const auto caps = Caps("video/x-raw, format=UYVY, width=1280, height=720, framerate=60/1; "
                           "audio/x-raw, format=S16LE, layout=interleaved, rate=48000, channels=2");
    const auto formats = CapsFormatMapping::formatsOf(caps.get(), true, true);
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0].mediaType, kCMMediaType_Video);
    EXPECT_EQ(formats[1].mediaType, kCMMediaType_Audio);
}

struct CaptureCapsCase {
    const char* name;
    const char* caps;
    // The duration of one frame at the chosen rate; kCMTimeInvalid stands for no choice and is
    // also used for audio.
    CMTime frameDuration;
    // Parsed and compared as caps, so the order of the fields in the text does not matter.
    const char* expected;
};

class CaptureCapsTest : public testing::TestWithParam<CaptureCapsCase> {};

TEST_P(CaptureCapsTest, FixesOneStructureAtTheChosenRate)
{
    const auto formats = CapsFormatMapping::formatsOf(Caps(GetParam().caps).get(), true, true);
    // Calling front() on an empty vector is undefined, so the test has to stop here.
    ASSERT_FALSE(formats.empty());
    // The first published format decides what gets fixed. For the size range that is 1920x1080,
    // and for six channels it is the stereo downmix, whose capture caps still ask for all six.
    const auto fixed = CapsFormatMapping::captureCaps(formats.front(), GetParam().frameDuration);
    EXPECT_TRUE(gst_caps_is_fixed(fixed.get()));
    const auto expected = Caps(GetParam().expected);
    // The caps text is newly allocated; the handle frees it once the message has been written.
    EXPECT_TRUE(gst_caps_is_equal(fixed.get(), expected.get()))
        << GstHandle<gchar>::adopt(gst_caps_to_string(fixed.get())).get();
}

// A duration is inverted and reduced: 6/300 of a second becomes 300/6, which is 50/1. Fields left
// open settle on one value: the first format of the list, a 1/1 aspect, and 30 from the rates 15
// and 30. A channel mask has one bit per channel: 0x33 sets four bits for the front and rear
// pairs, and 0x3f sets six. A mask already in the caps, such as 0x0f, is not replaced by the
// default, and twelve channels get 0x0, meaning no positions.
INSTANTIATE_TEST_SUITE_P(
    Caps, CaptureCapsTest,
    testing::Values(
        CaptureCapsCase{"NtscDurationBecomesTheNtscRate",
                        "video/x-raw, format=YUY2, width=1280, height=720, framerate=30000/1001", CMTimeMake(1001, 30000),
                        "video/x-raw, format=YUY2, width=1280, height=720, framerate=30000/1001"},
        CaptureCapsCase{"RangeTakesTheChosenRateInLowestTerms",
                        "video/x-raw, format={ NV12, YUY2 }, width=[ 160, 1920 ], height=[ 120, 1080 ], "
                        "framerate=[ 5/1, 60/1 ], pixel-aspect-ratio=[ 1/100, 100/1 ]",
                        CMTimeMake(6, 300),
                        "video/x-raw, format=NV12, width=1920, height=1080, framerate=50/1, pixel-aspect-ratio=1/1"},
        CaptureCapsCase{"NoDurationLeavesTheRateNearest30",
                        "video/x-raw, format=YUY2, width=640, height=480, framerate={ 15/1, 30/1 }", kCMTimeInvalid,
                        "video/x-raw, format=YUY2, width=640, height=480, framerate=30/1"},
        CaptureCapsCase{"AudioRangeIsFixedAtThePublishedRateAndChannels",
                        "audio/x-raw, format={ F32LE, S16LE }, layout=interleaved, rate=[ 8000, 96000 ], channels=[ 1, 2 ]",
                        kCMTimeInvalid, "audio/x-raw, format=F32LE, layout=interleaved, rate=48000, channels=2"},
        // Without positions audioconvert refuses more than two channels (not-negotiated).
        CaptureCapsCase{"FourChannelsWithoutPositionsGetTheDefaultOnes",
                        "audio/x-raw, format=S16LE, layout=interleaved, rate=48000, channels=4", kCMTimeInvalid,
                        "audio/x-raw, format=S16LE, layout=interleaved, rate=48000, channels=4, "
                        "channel-mask=(bitmask)0x33"},
        CaptureCapsCase{"AStereoDownmixAsksForTheDevicesSixChannelsInTheirDefaultPositions",
                        "audio/x-raw, format=S16LE, layout=interleaved, rate=48000, channels=6", kCMTimeInvalid,
                        "audio/x-raw, format=S16LE, layout=interleaved, rate=48000, channels=6, "
                        "channel-mask=(bitmask)0x3f"},
        CaptureCapsCase{"PositionsTheDeviceGivesAreKept",
                        "audio/x-raw, format=S16LE, layout=interleaved, rate=48000, channels=4, "
                        "channel-mask=(bitmask)0x0f",
                        kCMTimeInvalid,
                        "audio/x-raw, format=S16LE, layout=interleaved, rate=48000, channels=4, "
                        "channel-mask=(bitmask)0x0f"},
        CaptureCapsCase{"ChannelsPastTheDefaultPositionsAreUnpositioned",
                        "audio/x-raw, format=S16LE, layout=interleaved, rate=48000, channels=12", kCMTimeInvalid,
                        "audio/x-raw, format=S16LE, layout=interleaved, rate=48000, channels=12, "
                        "channel-mask=(bitmask)0x0"}),
    [](const auto& info) { return info.param.name; });

// Delivered caps describe the audio after conversion. Sample format and layout are therefore
// constant, and only the rate and the channel count come from the chosen format.
TEST(CapsFormatMappingTest, DeliveredAudioIsInterleavedS16AtTheFormatsRateAndChannels)
{
    // Float samples in separate planes differ from the delivered form in both respects, so the
    // test would notice if either were copied from the device's caps.
    const auto formats = CapsFormatMapping::formatsOf(
        Caps("audio/x-raw, format=F32LE, layout=non-interleaved, rate=44100, channels=1").get(), false, true);
    ASSERT_EQ(formats.size(), 1u);
    const auto delivered = CapsFormatMapping::deliveredAudioCaps(formats.front());
    const auto expected = Caps("audio/x-raw, format=S16LE, layout=interleaved, rate=44100, channels=1");
    EXPECT_TRUE(gst_caps_is_equal(delivered.get(), expected.get()));

    // The stereo downmix of six channels delivers two.
    const auto downmixed =
        CapsFormatMapping::formatsOf(Caps("audio/x-raw, format=S16LE, rate=48000, channels=6").get(), false, true);
    // The three are stereo, mono and the six discrete channels, in that order, so front() below is
    // the stereo downmix.
    ASSERT_EQ(downmixed.size(), 3u);
    // The format's structure still holds six channels, so the count here has to come from what is
    // published. Taking it from the structure would describe the input of the downmix instead of
    // its output.
    const auto stereo = CapsFormatMapping::deliveredAudioCaps(downmixed.front());
    const auto expectedStereo = Caps("audio/x-raw, format=S16LE, layout=interleaved, rate=48000, channels=2");
    // Equality is exact: an extra field, such as a channel mask, would fail as surely as a wrong
    // count, and the printed caps show which it was.
    EXPECT_TRUE(gst_caps_is_equal(stereo.get(), expectedStereo.get()))
        << GstHandle<gchar>::adopt(gst_caps_to_string(stereo.get())).get();
}

} // namespace
