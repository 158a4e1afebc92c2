/*
 * Checks the simulated capture devices: which ones exist by default, which formats they offer, and
 * how they react to being configured. Devices come from the Simulation singleton by unique ID or
 * from AVCaptureDevice by media type. Changes to a device follow one order throughout: lock, set
 * the active format, set the minimum frame duration, unlock. The tests check accepted and refused
 * values and the log that the simulation keeps of such calls. The last test swaps the default set
 * for a device described by specs.
 */
#include "TestSupport.h"

#include "Platform/CoreFoundation/CoreFoundation.h"

#include <string>

using KorosPlatform::DeviceSpec;
using KorosPlatform::FormatSpec;
using KorosPlatform::Simulation;
using KorosPlatformTests::PlatformTest;

namespace {

class CaptureDeviceTest : public PlatformTest {
protected:
    // Keeps the order of the array, so comparing the result with a list checks order and
    // completeness as well as the IDs.
    static std::vector<std::string> idsOf(NSArray* devices)
    {
        std::vector<std::string> ids;
        for (auto* device : devices->objectsOfType<AVCaptureDevice>()) {
            ids.push_back(device->uniqueID()->UTF8String());
        }
        return ids;
    }

    static NSRef<AVCaptureDevice> camera() { return Simulation::instance().deviceWithUniqueID("sim-camera-0"); }

    // Returns the first format of that size, or null when there is none. Where two formats share a
    // size, the earlier one in the device's list is chosen. The pointer is borrowed and the caller
    // must not release it.
    static AVCaptureDeviceFormat* videoFormat(AVCaptureDevice* device, std::int32_t width, std::int32_t height)
    {
        for (auto* format : device->formats()->objectsOfType<AVCaptureDeviceFormat>()) {
            const auto size = CMVideoFormatDescriptionGetDimensions(format->formatDescription());
            if (size.width == width && size.height == height) {
                return format;
            }
        }
        return nullptr;
    }
};

TEST_F(CaptureDeviceTest, DefaultSetHasACameraAMicrophoneAndACaptureCard)
{
    EXPECT_EQ(idsOf(AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo)), std::vector<std::string>{"sim-camera-0"});
    EXPECT_EQ(idsOf(AVCaptureDevice::devicesWithMediaType(AVMediaTypeAudio)),
              std::vector<std::string>{"sim-microphone-0"});
    EXPECT_EQ(idsOf(AVCaptureDevice::devicesWithMediaType(AVMediaTypeMuxed)), std::vector<std::string>{"sim-muxed-0"});
    // A null media type gives an empty array, not a null one, so the count can be read directly.
    EXPECT_EQ(AVCaptureDevice::devicesWithMediaType(nullptr)->count(), 0u);

    auto microphone = Simulation::instance().deviceWithUniqueID("sim-microphone-0");
    EXPECT_STREQ(microphone->localizedName()->UTF8String(), "Simulated Microphone");
    EXPECT_STREQ(camera()->localizedName()->UTF8String(), "Simulated Camera");
    EXPECT_STREQ(Simulation::instance().deviceWithUniqueID("sim-muxed-0")->localizedName()->UTF8String(),
                 "Simulated Capture Card");
    EXPECT_TRUE(microphone->hasMediaType(AVMediaTypeAudio));
    EXPECT_FALSE(microphone->hasMediaType(AVMediaTypeVideo));
    EXPECT_TRUE(microphone->isConnected());
}

TEST_F(CaptureDeviceTest, CameraFormatsCoverTheCasesTheSettingsCodeHandles)
{
    auto device = camera();
    auto formats = device->formats()->objectsOfType<AVCaptureDeviceFormat>();
    // The checks below pick formats by index, so the order of the camera's list matters as much as
    // its length.
    ASSERT_EQ(formats.size(), 6u);
    for (auto* format : formats) {
        EXPECT_EQ(format->mediaType(), AVMediaTypeVideo);
        EXPECT_GT(format->videoSupportedFrameRateRanges()->count(), 0u);
    }

    // Two separate ranges: 1 to 30 frames per second, then one whose shortest frame lasts 1/60 s.
    // The rates between 30 and 60 belong to neither.
    auto ranges = formats[1]->videoSupportedFrameRateRanges()->objectsOfType<AVFrameRateRange>();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_DOUBLE_EQ(ranges[0]->maxFrameRate(), 30);
    EXPECT_DOUBLE_EQ(ranges[0]->minFrameRate(), 1);
    EXPECT_EQ(ranges[1]->minFrameDuration().value, 1);
    EXPECT_EQ(ranges[1]->minFrameDuration().timescale, 60);

    // 1001/30000 s per frame is about 29.97 frames per second. Checking both integers shows that
    // the fraction is kept exact and not rounded to 1/30.
    auto ntsc = formats[2]->videoSupportedFrameRateRanges()->objectsOfType<AVFrameRateRange>();
    ASSERT_EQ(ntsc.size(), 1u);
    EXPECT_EQ(ntsc[0]->minFrameDuration().value, 1001);
    EXPECT_EQ(ntsc[0]->minFrameDuration().timescale, 30000);

    auto aspect = static_cast<CFDictionaryRef>(
        CMFormatDescriptionGetExtension(formats[3]->formatDescription(), kCVImageBufferPixelAspectRatioKey));
    ASSERT_NE(aspect, nullptr);
    // Both start at zero, so a number that could not be read shows up as a mismatch with 10 and
    // 11.
    std::int32_t h = 0;
    std::int32_t v = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(aspect, kCVImageBufferPixelAspectRatioHorizontalSpacingKey)),
                     kCFNumberSInt32Type, &h);
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(aspect, kCVImageBufferPixelAspectRatioVerticalSpacingKey)),
                     kCFNumberSInt32Type, &v);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(v, 11);
    // Two formats equal but for their top rate.
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(formats[4]->formatDescription()).width, 1280);
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(formats[5]->formatDescription()).width, 1280);
}

TEST_F(CaptureDeviceTest, MicrophoneFormatsAreLinearPcmWithLayouts)
{
    auto microphone = Simulation::instance().deviceWithUniqueID("sim-microphone-0");
    auto formats = microphone->formats()->objectsOfType<AVCaptureDeviceFormat>();
    ASSERT_EQ(formats.size(), 2u);
    const auto* stereo = CMAudioFormatDescriptionGetStreamBasicDescription(formats[0]->formatDescription());
    ASSERT_NE(stereo, nullptr);
    EXPECT_EQ(stereo->mFormatID, kAudioFormatLinearPCM);
    EXPECT_DOUBLE_EQ(stereo->mSampleRate, 48000);
    EXPECT_EQ(stereo->mChannelsPerFrame, 2u);
    EXPECT_EQ(stereo->mBitsPerChannel, 16u);
    std::size_t size = 0;
    EXPECT_EQ(CMAudioFormatDescriptionGetChannelLayout(formats[1]->formatDescription(), &size)->mChannelLayoutTag,
              kAudioChannelLayoutTag_Mono);
    EXPECT_GT(size, 0u);
    // Audio formats answer with an empty list of frame rates rather than null, so code that walks
    // the ranges needs no special case.
    EXPECT_EQ(formats[0]->videoSupportedFrameRateRanges()->count(), 0u);
}

TEST_F(CaptureDeviceTest, ConfiguringWithoutTheLockRaisesAndWithItTakesEffect)
{
    auto device = camera();
    AVCaptureDeviceFormat* hd = videoFormat(device, 1280, 720);
    ASSERT_NE(hd, nullptr);
    // No lock is held yet, so both setters must raise even though the format is one of the
    // device's own.
    EXPECT_THROW(device->setActiveFormat(hd), NSException);
    EXPECT_THROW(device->setActiveVideoMinFrameDuration(CMTimeMake(1, 30)), NSException);

    ASSERT_TRUE(device->lockForConfiguration());
    device->setActiveFormat(hd);
    // 1/60 s lies in the second range of the 1280x720 format, so it is accepted only because that
    // format was made active first.
    device->setActiveVideoMinFrameDuration(CMTimeMake(1, 60));
    device->unlockForConfiguration();
    // Compares pointers: the active format has to be the same object that the formats list holds,
    // not an equal copy.
    EXPECT_EQ(device->activeFormat(), hd);
    EXPECT_EQ(CMTimeCompare(device->activeVideoMinFrameDuration(), CMTimeMake(1, 60)), 0);
    EXPECT_FALSE(device->isLockedForConfiguration());
}

struct DurationCase {
    const char* name;
    CMTime duration;
    // Decides which half of the test runs: the duration is stored, or the setter raises and the
    // old value stays.
    bool accepted;
};

class MinFrameDurationTest : public CaptureDeviceTest, public testing::WithParamInterface<DurationCase> {};

// 1280x720 offers 1-30 and 60-60 frames per second.
TEST_P(MinFrameDurationTest, AcceptsOnlyDurationsWithinTheActiveFormatsRanges)
{
    auto device = camera();
    ASSERT_TRUE(device->lockForConfiguration());
    device->setActiveFormat(videoFormat(device, 1280, 720));
    // Read after the format change, so that nothing but the duration call lies between the two
    // readings.
    const CMTime before = device->activeVideoMinFrameDuration();
    if (GetParam().accepted) {
        EXPECT_NO_THROW(device->setActiveVideoMinFrameDuration(GetParam().duration));
        EXPECT_EQ(CMTimeCompare(device->activeVideoMinFrameDuration(), GetParam().duration), 0);
    } else {
        EXPECT_THROW(device->setActiveVideoMinFrameDuration(GetParam().duration), NSException);
        EXPECT_EQ(CMTimeCompare(device->activeVideoMinFrameDuration(), before), 0);
    }
    device->unlockForConfiguration();
}

// The rate is the inverse of the duration. 3/50 s is about 16.7 frames per second, inside 1 to 30.
// 1/45 s falls in the gap between 30 and 60, and 2 s means half a frame per second, below the
// lowest rate.
INSTANTIATE_TEST_SUITE_P(Cases, MinFrameDurationTest,
                         testing::Values(DurationCase{"Thirty", CMTimeMake(1, 30), true},
                                         DurationCase{"One", CMTimeMake(1, 1), true},
                                         DurationCase{"ThreeFiftieths", CMTimeMake(3, 50), true},
                                         DurationCase{"Sixty", CMTimeMake(1, 60), true},
                                         DurationCase{"FortyFive", CMTimeMake(1, 45), false},
                                         DurationCase{"TwoSeconds", CMTimeMake(2, 1), false}),
                         [](const testing::TestParamInfo<DurationCase>& info) { return info.param.name; });

TEST_F(CaptureDeviceTest, InvalidDurationRestoresTheDefaultAndAForeignFormatIsRefused)
{
    auto device = camera();
    auto other = Simulation::instance().deviceWithUniqueID("sim-muxed-0");
    ASSERT_TRUE(device->lockForConfiguration());
    // Differs from the default of 1/30 s, so the next call visibly has to bring the default back.
    device->setActiveVideoMinFrameDuration(CMTimeMake(1, 10));
    device->setActiveVideoMinFrameDuration(kCMTimeInvalid);
    EXPECT_EQ(CMTimeCompare(device->activeVideoMinFrameDuration(), CMTimeMake(1, 30)), 0);
    // The lock is held here, so the exceptions are about the format itself: one belongs to another
    // device, the other is null.
    EXPECT_THROW(device->setActiveFormat(other->formats()->objectsOfType<AVCaptureDeviceFormat>()[0]), NSException);
    EXPECT_THROW(device->setActiveFormat(nullptr), NSException);
    device->unlockForConfiguration();
}

TEST_F(CaptureDeviceTest, MuxedDeviceKeepsItsAudioAndVideoFormatsApart)
{
    auto device = Simulation::instance().deviceWithUniqueID("sim-muxed-0");
    AVCaptureDeviceFormat* audio = nullptr;
    AVCaptureDeviceFormat* muxed = nullptr;
    // Sorts by media type because this device lists audio, video and muxed formats together. If a
    // type occurs more than once, the last format of that type is kept.
    for (auto* format : device->formats()->objectsOfType<AVCaptureDeviceFormat>()) {
        if (format->mediaType() == AVMediaTypeAudio) {
            audio = format;
        } else if (format->mediaType() == AVMediaTypeMuxed) {
            muxed = format;
        }
    }
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(muxed, nullptr);
    AVCaptureDeviceFormat* hd = videoFormat(device, 1280, 720);
    ASSERT_TRUE(device->lockForConfiguration());
    // Video is set first and audio second. If the device had a single slot, the audio format would
    // replace the video one. activeFormat must still report the video format afterwards.
    device->setActiveFormat(hd);
    device->setActiveFormat(audio);
    device->unlockForConfiguration();
    EXPECT_EQ(device->activeFormatForMediaType(AVMediaTypeVideo), hd);
    EXPECT_EQ(device->activeFormatForMediaType(AVMediaTypeAudio), audio);
    EXPECT_EQ(device->activeFormat(), hd);
}

TEST_F(CaptureDeviceTest, ConfigurationCallsAreRecordedWithTheirValues)
{
    auto& simulation = Simulation::instance();
    auto device = camera();
    // Drops whatever was logged before, so the comparison below can ask for exactly these four
    // entries.
    simulation.clearConfigurationLog();
    ASSERT_TRUE(device->lockForConfiguration());
    device->setActiveFormat(videoFormat(device, 1280, 720));
    device->setActiveVideoMinFrameDuration(CMTimeMake(3, 50));
    device->unlockForConfiguration();
    EXPECT_EQ(simulation.configurationLogLines(),
              (std::vector<std::string>{"lockForConfiguration sim-camera-0", "setActiveFormat sim-camera-0 vide 1280x720",
                                        "setActiveVideoMinFrameDuration sim-camera-0 3/50",
                                        "unlockForConfiguration sim-camera-0"}));
    const auto log = simulation.configurationLog();
    // Entries follow the order of the calls: 0 is the lock, 1 the format, 2 the duration and 3 the
    // unlock. Each keeps the value passed in, so the format can be compared by pointer and the
    // duration is still 3/50.
    EXPECT_EQ(log[1].format, videoFormat(device, 1280, 720));
    EXPECT_EQ(log[2].time.value, 3);
}

TEST_F(CaptureDeviceTest, CustomDevicesReplaceTheSetWithoutNotifications)
{
    int notifications = 0;
    // Listens for any sender, and without a queue the callback runs on the posting thread. A
    // notification sent by setDevices would therefore be counted before it returns, if posted on
    // this thread.
    NSObject* token = NSNotificationCenter::defaultCenter()->addObserverForName(
        AVCaptureDeviceWasConnectedNotification, nullptr, nullptr, [&](NSNotification*) { ++notifications; });
    DeviceSpec card;
    card.uniqueID = "card";
    card.localizedName = "Card";
    card.mediaTypes = {kCMMediaType_Muxed, kCMMediaType_Video};
    // Starts as an ordinary audio format and then loses its stream description and channel layout,
    // which leaves the format name to identify it.
    FormatSpec named = FormatSpec::audio(32000, 2);
    named.formatName = "Custom Name";
    named.hasStreamDescription = false;
    named.channelLayoutTag.reset();
    card.formats = {FormatSpec::video(320, 240, {{5, 15}}), named};
    Simulation::instance().setDevices({card});
    EXPECT_EQ(notifications, 0);
    // The card lists muxed before video, yet it must be found by its video type too.
    auto devices = AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo);
    ASSERT_EQ(devices->count(), 1u);
    auto* device = static_cast<AVCaptureDevice*>(devices->objectAtIndex(0));
    EXPECT_TRUE(device->hasMediaType(AVMediaTypeMuxed));
    auto formats = device->formats()->objectsOfType<AVCaptureDeviceFormat>();
    auto* name = static_cast<CFStringRef>(
        CMFormatDescriptionGetExtension(formats[1]->formatDescription(), kCMFormatDescriptionExtension_FormatName));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->UTF8String(), "Custom Name");
    // Both getters return null for what the spec left out, so a reader of such a format has to
    // check before using the result.
    EXPECT_EQ(CMAudioFormatDescriptionGetStreamBasicDescription(formats[1]->formatDescription()), nullptr);
    EXPECT_EQ(CMAudioFormatDescriptionGetChannelLayout(formats[1]->formatDescription(), nullptr), nullptr);
    NSNotificationCenter::defaultCenter()->removeObserver(token);
}

} // namespace
