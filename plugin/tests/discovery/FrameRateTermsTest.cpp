// Frame rates whose terms the video codec cannot hold (found by the settings-factory fuzz target: a
// frame duration of 2^32 units made GetFormatCodec hand the codec a zero denominator, which it refuses,
// and the whole device failed to build; one of the most negative value crashed the rate's reduction).

#include "PlatformFormats.h"
#include "support/LogCapture.h"

#include "CaptureAVF/CaptureSettings/CaptureSettingsFactory.h"
#include "CaptureAVF/CaptureSettings/VideoCaptureSettings.h"

#include <Conf/IFormatCodecVideo.h>
#include <Core/Interfaces/Property.h>

#include <Platform/AVFoundation/AVCaptureDeviceFormat.h>
#include <Platform/AVFoundation/AVFrameRateRange.h>
#include <Platform/CoreFoundation/CFBase.h>
#include <Platform/CoreMedia/CMFormatDescription.h>
#include <Platform/Foundation/NSArray.h>
#include <Platform/Foundation/NSRef.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Koros::AVF::VideoCaptureSettings;
using KorosTest::CodecRate;
using Pellix::SP;
using Rate = boost::rational<long long>;

// A 640x480 format with the one range given.
NSRef<AVCaptureDeviceFormat> FormatWithRange(CMTime shortest, CMTime longest)
{
    // The description arrives with a reference owned by this function, which is released once the
    // format has been created from it. The range and the array are released by their NSRef
    // holders.
    CMVideoFormatDescriptionRef description = nullptr;
    CMVideoFormatDescriptionCreate(kCFAllocatorDefault, FourCC("2vuy"), 640, 480, nullptr, &description);
    const NSRef<AVFrameRateRange> range = NSRef<AVFrameRateRange>::adopt(AVFrameRateRange::create(shortest, longest));
    const NSRef<NSArray> ranges = NSArray::arrayWithVector({range.get()});
    NSRef<AVCaptureDeviceFormat> format =
        NSRef<AVCaptureDeviceFormat>::adopt(AVCaptureDeviceFormat::create(description, ranges.get()));
    CFRelease(description);
    return format;
}

// A range's longest duration gives its lowest rate, the inverse of the duration: 4294967297/2 s
// becomes 2/4294967297 fps. The expected log line spells out that rate.
struct UnholdableRateCase {
    const char* name;
    CMTime longest;
    std::string logged;

    friend void PrintTo(const UnholdableRateCase& rateCase, std::ostream* out) { *out << rateCase.name; }
};

class FrameRateTermsTest : public testing::TestWithParam<UnholdableRateCase> {};

TEST_P(FrameRateTermsTest, ARateTheCodecCannotHoldIsLoggedAndLeftOut)
{
    // The shortest duration, 1/30 s, is the same in all cases and gives 30 fps, which the codec
    // can hold. Only the other end of the range is in question.
    const NSRef<AVCaptureDeviceFormat> format = FormatWithRange(CMTimeMake(1, 30), GetParam().longest);
    KorosTest::LogCapture log;

    const SP<VideoCaptureSettings> settings = VideoCaptureSettings::Create(format.get());

    // The good end of the range survives the loss of the other one.
    EXPECT_EQ(settings->GetSupportedFrameRates(), std::vector<Rate>{Rate(30)});
    EXPECT_EQ(CodecRate(settings->GetFormatCodec()), (Pellix::Core::Ratio{30, 1}));
    // Compared before the factory below reads the format again, so the single line belongs to the
    // one Create above.
    EXPECT_EQ(log.messages(google::GLOG_ERROR), std::vector<std::string>{GetParam().logged});
    // The device keeps the setting.
    const NSRef<NSArray> formats = NSArray::arrayWithVector({format.get()});
    // A rate that is left out must not cost the format its place in the device's list.
    EXPECT_EQ(Koros::AVF::CaptureSettingsFactory::Create(formats.get()).size(), 1u);
}

// The first value is 2^32, one more than 32 unsigned bits hold. The second is odd, so the 2 cannot
// be cancelled to make it fit. For -1/30 the sign moves to the numerator, giving -30/1, while the
// rates of the most negative value are logged as they stand: 30/-9223372036854775808 keeps its
// common factor 2.
INSTANTIATE_TEST_SUITE_P(
    Durations, FrameRateTermsTest,
    testing::Values(UnholdableRateCase{"TwoToThe32Units", CMTimeMake(4294967296LL, 1), "Unsupported FPS: 1/4294967296"},
                    UnholdableRateCase{"DenominatorBeyond32Bits", CMTimeMake(4294967297LL, 2), "Unsupported FPS: 2/4294967297"},
                    UnholdableRateCase{"NegativeDuration", CMTimeMake(-1, 30), "Unsupported FPS: -30/1"},
                    // Its rate cannot be reduced: the reduction's gcd divided it by -1 and crashed.
                    UnholdableRateCase{"MostNegativeDurationOverMinusOne", CMTime{INT64_MIN, -1, kCMTimeFlags_Valid, 0},
                                       "Unsupported FPS: -1/-9223372036854775808"},
                    UnholdableRateCase{"MostNegativeDuration", CMTime{INT64_MIN, 30, kCMTimeFlags_Valid, 0},
                                       "Unsupported FPS: 30/-9223372036854775808"}),
    [](const testing::TestParamInfo<UnholdableRateCase>& info) { return std::string(info.param.name); });

// The other side of the limit: 4294967295 is 2^32 - 1, one less than the first refused case, and
// must pass without a log line.
TEST(FrameRateTermsEdgeTest, TheLargestDenominatorTheCodecHoldsIsKept)
{
    const NSRef<AVCaptureDeviceFormat> format = FormatWithRange(CMTimeMake(1, 30), CMTimeMake(4294967295LL, 1));
    KorosTest::LogCapture log;

    const SP<VideoCaptureSettings> settings = VideoCaptureSettings::Create(format.get());
    // Selects the low rate, so that the codec itself has to carry the large denominator and not
    // just the list of rates.
    settings->SetFrameRate(Rate(1, 4294967295LL));

    // The rates are expected in ascending order, the slow one before 30.
    EXPECT_EQ(settings->GetSupportedFrameRates(), (std::vector<Rate>{Rate(1, 4294967295LL), Rate(30)}));
    EXPECT_EQ(CodecRate(settings->GetFormatCodec()), (Pellix::Core::Ratio{1, 4294967295LL}));
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
