/*
 * Checks how an array of platform formats becomes an ordered list of capture settings: video
 * first, sorted by size and top frame rate and freed of duplicates, then audio in input order,
 * with other media types logged and left out. The tests build formats by hand, pass them to
 * CaptureSettingsFactory::Create, or settings made from them to RemoveDuplicates, and map each
 * result back to its format to compare by pointer. The fixture compares the number of live
 * platform objects before and after a test, so a leaked reference fails it.
 */
#include "PlatformFormats.h"
#include "support/LogCapture.h"

#include "CaptureAVF/CaptureSettings/AudioCaptureSettings.h"
#include "CaptureAVF/CaptureSettings/CaptureSettingsFactory.h"
#include "CaptureAVF/CaptureSettings/VideoCaptureSettings.h"

#include <Conf/IFormatCodecVideo.h>
#include <Interfaces/CaptureType.h>

#include <gtest/gtest.h>

#include <boost/rational.hpp>

#include <string>
#include <vector>

namespace {

using Pellix::SP;
using Koros::ICaptureSettings;
using Koros::IVideoCaptureSettings;
using Koros::AVF::CaptureSettingsFactory;
using Koros::AVF::RemoveDuplicates;
using KorosTest::FpsRange;
using KorosTest::MakeArray;
using KorosTest::MakeAudioFormat;
using KorosTest::MakeOtherFormat;
using KorosTest::MakeVideoFormat;
using KorosTest::PcmStream;

// The platform format each setting was made from, so results can be compared with the input.
const AVCaptureDeviceFormat* FormatOf(const SP<ICaptureSettings>& settings)
{
    // The conversion to a format pointer is made on the concrete classes, so both are tried in
    // turn. A setting of neither class gives nullptr, which then shows up as a mismatch in the
    // comparison.
    if (const auto* video = dynamic_cast<const Koros::AVF::VideoCaptureSettings*>(settings.get())) {
        return *video;
    }
    if (const auto* audio = dynamic_cast<const Koros::AVF::AudioCaptureSettings*>(settings.get())) {
        return *audio;
    }
    return nullptr;
}

// Gives one entry for each setting in the same order, so a missing, extra or misplaced setting
// changes the result.
std::vector<const AVCaptureDeviceFormat*> FormatsOf(const std::vector<SP<ICaptureSettings>>& settings)
{
    std::vector<const AVCaptureDeviceFormat*> formats;
    for (const SP<ICaptureSettings>& setting : settings) {
        formats.push_back(FormatOf(setting));
    }
    return formats;
}

class CaptureSettingsFactoryTest : public testing::Test {
protected:
    // Runs after the locals of the test body are destroyed, so the formats, arrays and settings
    // must be gone by now and the count back at its first value.
    void TearDown() override { EXPECT_EQ(NSObject::liveObjectCount(), m_liveObjects); }

    KorosTest::LogCapture m_log;

private:
    // Initialised during construction of the fixture, before the test body makes its first
    // platform object.
    std::int64_t m_liveObjects = NSObject::liveObjectCount();
};

TEST_F(CaptureSettingsFactoryTest, EmptyArrayGivesNothingAndLogsNothing)
{
    const NSRef<NSArray> formats = MakeArray({});
    EXPECT_TRUE(CaptureSettingsFactory::Create(formats.get()).empty());
    // A null array is treated like an empty one.
    EXPECT_TRUE(CaptureSettingsFactory::Create(nullptr).empty());
    EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(CaptureSettingsFactoryTest, VideoSortedFirstThenAudioInInputOrder)
{
    const auto a1 = MakeAudioFormat({PcmStream(48000, 2), kAudioChannelLayoutTag_Stereo, nullptr});
    const auto vga = MakeVideoFormat(640, 480, {FpsRange(1, 30)});
    const auto a2 = MakeAudioFormat({PcmStream(44100, 1), kAudioChannelLayoutTag_Mono, nullptr});
    const auto hd = MakeVideoFormat(1280, 720, {FpsRange(1, 30)});
    // Audio and video alternate and the smaller video format comes first, so the expected list
    // shows both the grouping by kind and the sorting by size.
    const NSRef<NSArray> formats = MakeArray({a1.get(), vga.get(), a2.get(), hd.get()});

    const std::vector<SP<ICaptureSettings>> settings = CaptureSettingsFactory::Create(formats.get());
    EXPECT_EQ(FormatsOf(settings),
              (std::vector<const AVCaptureDeviceFormat*>{hd.get(), vga.get(), a1.get(), a2.get()}));
    EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(CaptureSettingsFactoryTest, OtherMediaTypesAreLoggedAsUnsignedDecimalAndSkipped)
{
    const auto muxed = MakeOtherFormat(kCMMediaType_Muxed);
    const auto text = MakeOtherFormat(FourCC("text"));
    const auto vga = MakeVideoFormat(640, 480, {FpsRange(1, 30)});
    // The unsupported formats stand on both sides of the supported one, so skipping a format must
    // not end the walk through the array.
    const NSRef<NSArray> formats = MakeArray({muxed.get(), vga.get(), text.get()});

    const std::vector<SP<ICaptureSettings>> settings = CaptureSettingsFactory::Create(formats.get());
    EXPECT_EQ(FormatsOf(settings), (std::vector<const AVCaptureDeviceFormat*>{vga.get()}));
    // "muxx" is 0x6D757878, "text" 0x74657874.
    EXPECT_EQ(m_log.messages(google::GLOG_ERROR), (std::vector<std::string>{"Unsupported media type: 1836415096",
                                                                           "Unsupported media type: 1952807028"}));
}

TEST_F(CaptureSettingsFactoryTest, EqualFrameDescriptionsKeepTheHighestTopRate)
{
    const auto hd30 = MakeVideoFormat(1280, 720, {FpsRange(1, 30)});
    // The top rate is the highest one over all ranges: this format counts as 60 because of its
    // second range, so it beats the 30 of hd30 although it comes later in the input.
    const auto hd60 = MakeVideoFormat(1280, 720, {FpsRange(1, 30), FpsRange(60, 60)});
    const NSRef<NSArray> formats = MakeArray({hd30.get(), hd60.get()});
    EXPECT_EQ(FormatsOf(CaptureSettingsFactory::Create(formats.get())),
              (std::vector<const AVCaptureDeviceFormat*>{hd60.get()}));
}

TEST_F(CaptureSettingsFactoryTest, DifferentFrameDescriptionsOfOneSizeAreBothKept)
{
    // The pixel aspect makes the frame descriptions differ although both formats are 720 by 480,
    // so neither is a duplicate of the other. With equal sizes the top rate decides the order, 60
    // before 30.
    const NSRef<NSDictionary> aspect = KorosTest::MakePixelAspect(10, 11);
    const auto square30 = MakeVideoFormat(720, 480, {FpsRange(1, 30)});
    const auto wide60 = MakeVideoFormat(720, 480, {FpsRange(1, 60)}, aspect.get());
    const NSRef<NSArray> formats = MakeArray({square30.get(), wide60.get()});
    EXPECT_EQ(FormatsOf(CaptureSettingsFactory::Create(formats.get())),
              (std::vector<const AVCaptureDeviceFormat*>{wide60.get(), square30.get()}));
}

TEST_F(CaptureSettingsFactoryTest, AlikeAudioFormatsAreAllKept)
{
    // Equal parameters but separate objects: duplicates are removed among video settings, while
    // audio settings pass through untouched.
    const auto first = MakeAudioFormat({PcmStream(48000, 2), kAudioChannelLayoutTag_Stereo, nullptr});
    const auto second = MakeAudioFormat({PcmStream(48000, 2), kAudioChannelLayoutTag_Stereo, nullptr});
    const NSRef<NSArray> formats = MakeArray({first.get(), second.get()});
    EXPECT_EQ(FormatsOf(CaptureSettingsFactory::Create(formats.get())),
              (std::vector<const AVCaptureDeviceFormat*>{first.get(), second.get()}));
}

TEST_F(CaptureSettingsFactoryTest, SettingWithoutRatesRanksBelowItsSizeAndIsDroppedAsDuplicate)
{
    const auto noRates = MakeVideoFormat(1280, 720, {});
    const auto hd = MakeVideoFormat(1280, 720, {FpsRange(1, 30)});
    const auto vga = MakeVideoFormat(640, 480, {FpsRange(1, 60)});
    // Both input orders must give the same list. The format without rates sorts behind hd, which
    // has the same size and description, and is then dropped as its duplicate. The top rate of 60
    // doesn't lift vga above hd, since size is compared before rate.
    for (const auto& order : {MakeArray({noRates.get(), hd.get(), vga.get()}), MakeArray({vga.get(), hd.get(), noRates.get()})}) {
        EXPECT_EQ(FormatsOf(CaptureSettingsFactory::Create(order.get())),
                  (std::vector<const AVCaptureDeviceFormat*>{hd.get(), vga.get()}));
    }
}

TEST_F(CaptureSettingsFactoryTest, RemoveDuplicatesOrdersByWidthHeightAndTopRate)
{
    // Gives wideTall60 and noRates descriptions that differ from those of wideTall and small, so
    // nothing is removed and the test sees the order alone.
    const NSRef<NSDictionary> tall = KorosTest::MakePixelAspect(1, 2);
    const auto small = MakeVideoFormat(320, 240, {FpsRange(1, 30)});
    const auto wideShort = MakeVideoFormat(1280, 480, {FpsRange(1, 30)});
    const auto wideTall = MakeVideoFormat(1280, 720, {FpsRange(1, 15)});
    const auto wideTall60 = MakeVideoFormat(1280, 720, {FpsRange(1, 60)}, tall.get());
    const auto noRates = MakeVideoFormat(320, 240, {}, tall.get());
    std::vector<SP<IVideoCaptureSettings>> settings;
    for (const auto& format : {small, noRates, wideShort, wideTall, wideTall60}) {
        settings.push_back(Koros::AVF::VideoCaptureSettings::Create(format.get()));
    }
    RemoveDuplicates(settings);
    std::vector<const AVCaptureDeviceFormat*> order;
    for (const SP<IVideoCaptureSettings>& setting : settings) {
        order.push_back(*dynamic_cast<const Koros::AVF::VideoCaptureSettings*>(setting.get()));
    }
    // Width decides first, so both 320 formats come last. Among the 1280 ones a height of 720
    // beats 480, even though wideTall reaches 15 and wideShort 30. At equal size 60 precedes 15,
    // and a format with rates precedes one without.
    EXPECT_EQ(order, (std::vector<const AVCaptureDeviceFormat*>{wideTall60.get(), wideTall.get(), wideShort.get(),
                                                                small.get(), noRates.get()}));
}

TEST_F(CaptureSettingsFactoryTest, FailingFormatReleasesEverythingMadeSoFar)
{
    const auto audio = MakeAudioFormat({PcmStream(48000, 2), kAudioChannelLayoutTag_Stereo, nullptr});
    const auto vga = MakeVideoFormat(640, 480, {FpsRange(1, 30)});
    // The first frame duration is 0/30 of a second. A rate is the inverse of a duration, here
    // 30/0, and boost::rational throws on a zero denominator. The format stands last in the array,
    // so that settings for the other two exist when the exception passes through.
    const auto broken = MakeVideoFormat(640, 480, {{CMTimeMake(0, 30), CMTimeMake(1, 1)}});
    const NSRef<NSArray> formats = MakeArray({audio.get(), vga.get(), broken.get()});
    EXPECT_THROW(CaptureSettingsFactory::Create(formats.get()), boost::bad_rational);
    // The fixture checks that no platform reference was left behind.
}

} // namespace
