/*
 * Checks how the frame durations of a capture format become a list of exact frame rates, and how
 * settings built from that format pass size, pixel spacings and current rate to a codec. The tests
 * build platform objects by hand, give them to CreateFPSList or VideoCaptureSettings::Create, and
 * read the outcome back through the settings and the codec's properties. A rate set with
 * SetFrameRate reaches the codec at the next GetFormatCodec, so the order of those two calls
 * matters here. The fixture also compares the number of live platform objects before and after a
 * test.
 */
#include "PlatformFormats.h"
#include "support/LogCapture.h"

#include "CaptureAVF/CaptureSettings/VideoCaptureSettings.h"

#include <Conf/IFormatCodecVideo.h>
#include <Core/Ratio.h>
#include <Interfaces/CaptureType.h>

#include <Platform/AVFoundation/AVFrameRateRange.h>
#include <Platform/Foundation/NSNumber.h>
#include <Platform/Foundation/NSString.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/rational.hpp>

#include <string>
#include <vector>

namespace {

using Pellix::SP;
using Koros::AVF::CreateFPSList;
using Koros::AVF::VideoCaptureSettings;
using KorosTest::CodecRate;
using KorosTest::FpsRange;
using KorosTest::FrameDurations;
using KorosTest::MakeVideoFormat;
using Rate = boost::rational<long long>;
using Pellix::Conf::IFormatCodecVideo;

// The adopted references in `owned` keep the ranges alive while the array is built from bare
// pointers. They are dropped on return, so from then on the array's own references hold the
// ranges.
NSRef<NSArray> MakeRanges(const std::vector<FrameDurations>& durations)
{
    std::vector<NSRef<AVFrameRateRange>> owned;
    std::vector<NSObject*> objects;
    for (const FrameDurations& range : durations) {
        owned.push_back(NSRef<AVFrameRateRange>::adopt(AVFrameRateRange::create(range.first, range.second)));
        objects.push_back(owned.back().get());
    }
    return NSArray::arrayWithVector(objects);
}

// TearDown runs once the locals of the test body are destroyed, so a platform object still counted
// there was kept by a reference that nobody released.
class VideoCaptureSettingsTest : public testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(NSObject::liveObjectCount(), m_liveObjects); }

private:
    // Read when the fixture is constructed, which googletest does anew for each test, so objects
    // alive before the test do not count against it.
    std::int64_t m_liveObjects = NSObject::liveObjectCount();
};

// `name` becomes the last part of the test's name, so it must be unique in the suite and made of
// letters, digits and underscores.
struct FpsListCase {
    const char* name;
    std::vector<FrameDurations> ranges;
    // Compared as a whole vector, so order and duplicates count as much as the values.
    std::vector<Rate> expected;
};

class CreateFPSListTest : public VideoCaptureSettingsTest, public testing::WithParamInterface<FpsListCase> {};

TEST_P(CreateFPSListTest, KeepsOnlyTheExactEndPointsAscendingAndUnique)
{
    const NSRef<NSArray> ranges = MakeRanges(GetParam().ranges);
    EXPECT_EQ(CreateFPSList(ranges.get()), GetParam().expected);
}

// A rate is the inverse of a duration: 1001/30000 s gives 30000/1001 without rounding. In the
// unreduced case 2/60 s and 1/30 s both give 30, and 1/1 s and 10/10 s both give 1, so four end
// points leave two rates.
INSTANTIATE_TEST_SUITE_P(
    Ranges, CreateFPSListTest,
    testing::Values(
        FpsListCase{"NoRanges", {}, {}},
        FpsListCase{"OverlappingEndPointsOnce", {FpsRange(15, 30), FpsRange(30, 30)}, {Rate(15), Rate(30)}},
        FpsListCase{"NothingBetweenEndPoints", {FpsRange(2, 30)}, {Rate(2), Rate(30)}},
        FpsListCase{"ThreeFiftiethsOfASecond", {{CMTimeMake(3, 50), CMTimeMake(3, 50)}}, {Rate(50, 3)}},
        FpsListCase{"NtscRateExact", {{CMTimeMake(1001, 30000), CMTimeMake(1001, 30000)}}, {Rate(30000, 1001)}},
        FpsListCase{"UnreducedDurationsReduceAndMerge",
                    {{CMTimeMake(2, 60), CMTimeMake(1, 1)}, {CMTimeMake(1, 30), CMTimeMake(10, 10)}},
                    {Rate(1), Rate(30)}},
        FpsListCase{"SortedAcrossRanges", {FpsRange(60, 60), FpsRange(1, 30), FpsRange(24, 25)},
                    {Rate(1), Rate(24), Rate(25), Rate(30), Rate(60)}}),
    [](const testing::TestParamInfo<FpsListCase>& info) { return std::string(info.param.name); });

// A duration of 0/30 s would invert to 30/0, which boost::rational refuses by throwing. The zero
// is tried at either end of the range, and the exception must also come out of Create unchanged.
TEST_F(VideoCaptureSettingsTest, ZeroFrameDurationRaisesBadRational)
{
    const std::vector<FrameDurations> zeroMin{{CMTimeMake(0, 30), CMTimeMake(1, 1)}};
    const std::vector<FrameDurations> zeroMax{{CMTimeMake(1, 30), CMTimeMake(0, 1)}};
    for (const auto& durations : {zeroMin, zeroMax}) {
        const NSRef<NSArray> ranges = MakeRanges(durations);
        EXPECT_THROW(CreateFPSList(ranges.get()), boost::bad_rational);
        const NSRef<AVCaptureDeviceFormat> format = MakeVideoFormat(640, 480, durations);
        // Caught by hand, not with EXPECT_THROW, because the message is checked too.
        try {
            VideoCaptureSettings::Create(format.get());
            ADD_FAILURE() << "construction succeeded";
        } catch (const boost::bad_rational& error) {
            EXPECT_STREQ(error.what(), "bad rational: zero denominator");
        }
    }
}

TEST_F(VideoCaptureSettingsTest, CurrentRateStartsAtTheHighestAndReachesTheCodec)
{
    const NSRef<AVCaptureDeviceFormat> format = MakeVideoFormat(1280, 720, {FpsRange(15, 30), FpsRange(30, 30)});
    const SP<VideoCaptureSettings> settings = VideoCaptureSettings::Create(format.get());
    EXPECT_EQ(settings->GetSupportedFrameRates(), (std::vector<Rate>{Rate(15), Rate(30)}));
    EXPECT_EQ(CodecRate(settings->GetFormatCodec()), (Pellix::Core::Ratio{30, 1}));
    EXPECT_EQ(settings->GetSupportedCaptureType(), Koros::CaptureType::CAPTURE_VIDEO);
    EXPECT_FALSE(settings->IsDefault());
    // The settings convert to the platform format they were made from: the same object, not a
    // copy.
    EXPECT_EQ(static_cast<AVCaptureDeviceFormat*>(*settings), format.get());
}

TEST_F(VideoCaptureSettingsTest, SetFrameRateTakesListedRatesInLowestTerms)
{
    // The second range adds 50/3, about 16.67 fps. It lies between 15 and 30 but is listed only
    // because it is an end point of its own.
    const NSRef<AVCaptureDeviceFormat> format =
        MakeVideoFormat(640, 480, {FpsRange(15, 30), {CMTimeMake(3, 50), CMTimeMake(3, 50)}});
    const SP<VideoCaptureSettings> settings = VideoCaptureSettings::Create(format.get());
    KorosTest::LogCapture log;

    // boost::rational reduces 60/2 to 30/1 on construction, so it equals the listed 30.
    settings->SetFrameRate(Rate(60, 2));
    EXPECT_EQ(CodecRate(settings->GetFormatCodec()), (Pellix::Core::Ratio{30, 1}));
    settings->SetFrameRate(Rate(50, 3));
    EXPECT_EQ(CodecRate(settings->GetFormatCodec()), (Pellix::Core::Ratio{50, 3}));
    settings->SetFrameRate(Rate(15));
    EXPECT_EQ(CodecRate(settings->GetFormatCodec()), (Pellix::Core::Ratio{15, 1}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(VideoCaptureSettingsTest, SetFrameRateRefusesUnlistedRatesAndLogsThem)
{
    const NSRef<AVCaptureDeviceFormat> format = MakeVideoFormat(640, 480, {FpsRange(15, 30)});
    const SP<VideoCaptureSettings> settings = VideoCaptureSettings::Create(format.get());
    // Moves the rate off its initial 30, so that a refused call which fell back to the highest
    // rate would show.
    settings->SetFrameRate(Rate(15));
    const SP<IFormatCodecVideo> codec = settings->GetFormatCodec();
    KorosTest::LogCapture log;

    // Both rates lie inside 15 to 30, but only the end points are listed, so being within the
    // range is not enough.
    settings->SetFrameRate(Rate(25));
    settings->SetFrameRate(Rate(50, 3));
    EXPECT_EQ(log.messages(google::GLOG_ERROR),
              (std::vector<std::string>{"Unsupported FPS: 25/1", "Unsupported FPS: 50/3"}));
    // The codec only learns a rate at the next GetFormatCodec, and that is still the old one.
    EXPECT_EQ(CodecRate(settings->GetFormatCodec()), (Pellix::Core::Ratio{15, 1}));
}

TEST_F(VideoCaptureSettingsTest, FormatWithoutRangesHasNoRatesAndRefusesEveryRate)
{
    const NSRef<AVCaptureDeviceFormat> format = MakeVideoFormat(320, 240, {});
    const SP<VideoCaptureSettings> settings = VideoCaptureSettings::Create(format.get());
    EXPECT_TRUE(settings->GetSupportedFrameRates().empty());
    // With no rate to start from, the codec carries 0/1.
    EXPECT_EQ(CodecRate(settings->GetFormatCodec()), (Pellix::Core::Ratio{0, 1}));

    KorosTest::LogCapture log;
    // Zero is refused as well, although it is what the codec reports: only membership in the list
    // counts, and the list is empty.
    settings->SetFrameRate(Rate(0));
    settings->SetFrameRate(Rate(30));
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Unsupported FPS: 0/1"), 1U);
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Unsupported FPS: 30/1"), 1U);
}

TEST_F(VideoCaptureSettingsTest, EveryCodecHandleIsTheOneSharedCodec)
{
    const NSRef<AVCaptureDeviceFormat> format = MakeVideoFormat(640, 480, {FpsRange(15, 30)});
    const SP<VideoCaptureSettings> settings = VideoCaptureSettings::Create(format.get());
    const SP<IFormatCodecVideo> first = settings->GetFormatCodec();
    settings->SetFrameRate(Rate(15));
    // This call does more than compare: it hands the new rate to the shared codec, which is why
    // `first`, fetched earlier, reads 15 below.
    EXPECT_EQ(settings->GetFormatCodec(), first);
    EXPECT_EQ(CodecRate(first), (Pellix::Core::Ratio{15, 1}));
}

TEST_F(VideoCaptureSettingsTest, CodecOutlivesItsSettings)
{
    SP<IFormatCodecVideo> codec;
    {
        const NSRef<AVCaptureDeviceFormat> format = MakeVideoFormat(800, 600, {FpsRange(10, 20)});
        // The settings are a temporary that ends with this statement, and the format goes at the
        // end of the block. The values read afterwards must therefore be held by the codec itself.
        codec = VideoCaptureSettings::Create(format.get())->GetFormatCodec();
    }
    EXPECT_EQ(codec->GetProperty()[IFormatCodecVideo::TAG_WIDTH].GetInt64(), 800);
    EXPECT_EQ(CodecRate(codec), (Pellix::Core::Ratio{20, 1}));
}

TEST_F(VideoCaptureSettingsTest, DisplayNameIsWidthThenHeightOnly)
{
    const NSRef<NSDictionary> aspect = KorosTest::MakePixelAspect(10, 11);
    const NSRef<AVCaptureDeviceFormat> square = MakeVideoFormat(720, 480, {FpsRange(30, 30)});
    // Same size as `square` but with another pixel shape and rate range, neither of which may show
    // in the name.
    const NSRef<AVCaptureDeviceFormat> wide = MakeVideoFormat(720, 480, {FpsRange(1, 60)}, aspect.get());
    const NSRef<AVCaptureDeviceFormat> hd = MakeVideoFormat(1280, 720, {FpsRange(1, 60)});
    EXPECT_EQ(VideoCaptureSettings::Create(square.get())->GetDisplayName(), "720x480");
    EXPECT_EQ(VideoCaptureSettings::Create(wide.get())->GetDisplayName(), "720x480");
    EXPECT_EQ(VideoCaptureSettings::Create(hd.get())->GetDisplayName(), "1280x720");
}

struct SpacingCase {
    const char* name;
    // What the pixel aspect extension holds; nil for no extension.
    NSRef<NSObject> extension;
    // Width, height, horizontal spacing, vertical spacing.
    Pellix::Conf::FrameInfo expected;
};

// Built on call, inside the running test, so the platform objects in the cases are created after
// the fixture's first count and released before its check.
std::vector<SpacingCase> SpacingCases()
{
    // Text that reads as a number is still no NSNumber, and 1.5 is an NSNumber but not a whole
    // one. Both must leave the spacing at 1.
    const NSRef<NSString> notANumber = NSString::stringWithUTF8String("10");
    const NSRef<NSNumber> fraction = NSNumber::numberWithDouble(1.5);
    return {
        {"NoExtension", nullptr, {640, 480, 1, 1}},
        {"BothSpacings", KorosTest::MakePixelAspect(10, 11), {640, 480, 10, 11}},
        {"HorizontalOnly", KorosTest::MakePixelAspect(10, std::nullopt), {640, 480, 10, 1}},
        {"VerticalOnly", KorosTest::MakePixelAspect(std::nullopt, 4), {640, 480, 1, 4}},
        {"EmptyDictionary", KorosTest::MakePixelAspect(std::nullopt, std::nullopt), {640, 480, 1, 1}},
        // Not positive: no pixel shape, so the spacing stays 1.
        {"ZeroAndNegative", KorosTest::MakePixelAspect(0, -3), {640, 480, 1, 1}},
        {"ZeroVertical", KorosTest::MakePixelAspect(5, 0), {640, 480, 5, 1}},
        {"SpacingNotANumber",
         KorosTest::MakeDictionary({{kCVImageBufferPixelAspectRatioHorizontalSpacingKey, notANumber.get()},
                                    {kCVImageBufferPixelAspectRatioVerticalSpacingKey, fraction.get()}}),
         {640, 480, 1, 1}},
        {"ExtensionNotADictionary", NSNumber::numberWithInt(7), {640, 480, 1, 1}},
    };
}

TEST_F(VideoCaptureSettingsTest, PixelAspectSpacingsComeFromTheExtension)
{
    // The loop keeps the returned vector alive until it ends, and with it each extension passed on
    // as a bare pointer.
    for (const SpacingCase& spacing : SpacingCases()) {
        SCOPED_TRACE(spacing.name);
        const NSRef<AVCaptureDeviceFormat> format = MakeVideoFormat(640, 480, {FpsRange(30, 30)}, spacing.extension.get());
        const SP<IFormatCodecVideo> codec = VideoCaptureSettings::Create(format.get())->GetFormatCodec();
        EXPECT_EQ(codec->GetFrameInfo(), spacing.expected);
        // The spacings describe the pixel shape only; they must not scale the coded size.
        EXPECT_EQ(codec->GetProperty()[IFormatCodecVideo::TAG_WIDTH].GetInt64(), 640);
        EXPECT_EQ(codec->GetProperty()[IFormatCodecVideo::TAG_HEIGHT].GetInt64(), 480);
    }
}

TEST_F(VideoCaptureSettingsTest, RangeEntriesOfAnotherTypeAreSkipped)
{
    const NSRef<AVFrameRateRange> range = NSRef<AVFrameRateRange>::adopt(AVFrameRateRange::create(CMTimeMake(1, 25), CMTimeMake(1, 5)));
    const NSRef<NSString> stray = NSString::stringWithUTF8String("not a range");
    // The stray string comes first, so the loop over the entries must pass over it and go on, not
    // stop there. The range behind it, 1/25 s to 1/5 s, still gives 5 and 25.
    const NSRef<NSArray> ranges = KorosTest::MakeArray({stray.get(), range.get()});
    EXPECT_EQ(CreateFPSList(ranges.get()), (std::vector<Rate>{Rate(5), Rate(25)}));
}

} // namespace
