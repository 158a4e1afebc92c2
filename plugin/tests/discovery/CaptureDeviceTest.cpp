/*
 * Checks how a platform capture device becomes the wrapper that callers work with: which devices
 * are accepted, what the wrapper reports, how two wrappers compare and how long one holds on to
 * its device. A test fills the simulated platform, looks a device up by its identifier, passes the
 * raw pointer to CaptureDevice::Create and examines the result, in some tests along with the log.
 * The platform has to be filled before the lookup, and the NSRef from the lookup keeps the object
 * referenced while its raw pointer is in use.
 */
#include "SimulatedDevices.h"
#include "support/LogCapture.h"

#include "CaptureAVF/CaptureDevices/CaptureDevice.h"

#include <Interfaces/CaptureType.h>
#include <Proc/ImplNames.h>

#include <gtest/gtest.h>


#include <string>
#include <vector>

namespace {

using Pellix::SP;
using Koros::CaptureType;
using Koros::ICaptureDevice;
using Koros::ICaptureSettings;
using Koros::AVF::CaptureDevice;
using KorosTest::DeviceWithMediaTypes;

class CaptureDeviceTest : public KorosTest::SimulatedDevicesTest {
protected:
    // Sets the given device on the simulated platform and fetches it back by identifier, so tests
    // work with the object the platform hands out and not with the spec. A failed lookup is
    // recorded without stopping the test, because the fatal ASSERT macros work only in functions
    // that return void.
    NSRef<AVCaptureDevice> present(const KorosPlatform::DeviceSpec& device)
    {
        simulation().setDevices({device});
        NSRef<AVCaptureDevice> platformDevice = simulation().deviceWithUniqueID(device.uniqueID);
        EXPECT_TRUE(platformDevice) << device.uniqueID;
        return platformDevice;
    }

    // Exists from the construction of the fixture, so it is in place before a test body calls
    // Create and sees the lines logged there.
    KorosTest::LogCapture m_log;
};

// Keeps the order of the settings, so that one comparison checks both which settings came back and
// in what order.
std::vector<int> TypesOf(const std::vector<SP<ICaptureSettings>>& settings)
{
    std::vector<int> types;
    for (const SP<ICaptureSettings>& setting : settings) {
        types.push_back(setting->GetSupportedCaptureType());
    }
    return types;
}

TEST_F(CaptureDeviceTest, CaptureTypeIsTheUnionOfItsMediaTypes)
{
    struct Case {
        const char* name;
        std::vector<CMMediaType> mediaTypes;
        int expected;
    };
    // The capture types combine as bits: video together with audio gives the same value as muxed
    // alone, and adding muxed to video gives that value too, so the last three rows expect the
    // same result.
    const Case cases[] = {
        {"VideoOnly", {kCMMediaType_Video}, CaptureType::CAPTURE_VIDEO},
        {"AudioOnly", {kCMMediaType_Audio}, CaptureType::CAPTURE_AUDIO},
        {"Muxed", {kCMMediaType_Muxed}, CaptureType::CAPTURE_AUDIO_VIDEO},
        {"VideoAndMuxed", {kCMMediaType_Video, kCMMediaType_Muxed}, CaptureType::CAPTURE_AUDIO_VIDEO},
        {"VideoAndAudio", {kCMMediaType_Video, kCMMediaType_Audio}, CaptureType::CAPTURE_AUDIO_VIDEO},
    };
    for (const Case& c : cases) {
        // The rows share the same assertions, so the name is what tells a failing row from the
        // others.
        SCOPED_TRACE(c.name);
        const NSRef<AVCaptureDevice> device = present(DeviceWithMediaTypes(c.name, c.mediaTypes));
        const SP<ICaptureDevice> wrapped = CaptureDevice::Create(device.get());
        ASSERT_TRUE(wrapped);
        EXPECT_EQ(wrapped->GetSupportedCaptureType(), c.expected);
    }
    EXPECT_TRUE(m_log.messages(google::GLOG_WARNING).empty());
}

TEST_F(CaptureDeviceTest, DeviceWithoutKnownMediaTypeIsRefusedWithAWarning)
{
    // The device exists but has no video, audio or muxed type, so Create returns a null handle. A
    // null pointer gets the same answer and the same warning, which is why the log holds two equal
    // lines. Comparing the whole log also shows that nothing else was written.
    const NSRef<AVCaptureDevice> device = present(DeviceWithMediaTypes("sensor", {FourCC("meta")}));
    EXPECT_FALSE(CaptureDevice::Create(device.get()));
    EXPECT_FALSE(CaptureDevice::Create(nullptr));
    EXPECT_EQ(m_log.lines(), (std::vector<KorosTest::LogLine>{
                                 {google::GLOG_WARNING, "AVF device with unsupported media type"},
                                 {google::GLOG_WARNING, "AVF device with unsupported media type"}}));
}

TEST_F(CaptureDeviceTest, SettingsAreFilteredBySharedCaptureTypeBits)
{
    const NSRef<AVCaptureDevice> device = present(KorosTest::CaptureCard("card"));
    const SP<ICaptureDevice> wrapped = CaptureDevice::Create(device.get());
    ASSERT_TRUE(wrapped);
    // The muxed format is skipped with its log line; video comes before audio.
    EXPECT_EQ(m_log.count(google::GLOG_ERROR, "Unsupported media type: " + std::to_string(kCMMediaType_Muxed)), 1U);

    // A setting is returned when its type shares a bit with the requested mask, so the combined
    // mask yields both kinds and a single bit yields one of them.
    const std::vector<SP<ICaptureSettings>> all = wrapped->GetAvailableSettings(CaptureType::CAPTURE_AUDIO_VIDEO);
    EXPECT_EQ(TypesOf(all), (std::vector<int>{CaptureType::CAPTURE_VIDEO, CaptureType::CAPTURE_AUDIO}));
    // Handles compare by the object they point to, so equality here means that a second call hands
    // out the same setting objects and not new ones.
    EXPECT_EQ(wrapped->GetAvailableSettings(CaptureType::CAPTURE_AUDIO_VIDEO), all);
    EXPECT_EQ(wrapped->GetAvailableSettings(CaptureType::CAPTURE_VIDEO), (std::vector<SP<ICaptureSettings>>{all[0]}));
    EXPECT_EQ(wrapped->GetAvailableSettings(CaptureType::CAPTURE_AUDIO), (std::vector<SP<ICaptureSettings>>{all[1]}));
    // A mask of 0 has no bit to share, and 1 is a bit that neither setting carries, so both
    // requests give an empty list instead of an error.
    EXPECT_TRUE(wrapped->GetAvailableSettings(0).empty());
    EXPECT_TRUE(wrapped->GetAvailableSettings(1).empty());
}

TEST_F(CaptureDeviceTest, MicrophoneOffersNoVideoSettings)
{
    const NSRef<AVCaptureDevice> device = present(KorosTest::Microphone("mic"));
    const SP<ICaptureDevice> wrapped = CaptureDevice::Create(device.get());
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->GetSupportedCaptureType(), CaptureType::CAPTURE_AUDIO);
    EXPECT_EQ(wrapped->GetAvailableSettings(CaptureType::CAPTURE_AUDIO).size(), 2U);
    // Asking a device for a kind it doesn't have is allowed and gives an empty list.
    EXPECT_TRUE(wrapped->GetAvailableSettings(CaptureType::CAPTURE_VIDEO).empty());
}

TEST_F(CaptureDeviceTest, ReportsIdentityOfThePlatformDevice)
{
    // The name contains a character outside ASCII, written as the UTF-8 bytes E2 80 94, to show
    // that names pass through unchanged. The space after the last escape matters: a hex digit
    // directly behind it would be read as part of the escape.
    const NSRef<AVCaptureDevice> device = present(KorosTest::Camera("cam-7", "Front Camera \xE2\x80\x94 HD"));
    const SP<ICaptureDevice> wrapped = CaptureDevice::Create(device.get());
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->GetID(), "cam-7");
    EXPECT_EQ(wrapped->GetDisplayName(), "Front Camera \xE2\x80\x94 HD");
    EXPECT_EQ(wrapped->GetImplName(), Pellix::Proc::ImplNames::AV_FOUNDATION);
    EXPECT_EQ(wrapped->GetPriority(), 0);
    // The conversion to the platform device is made on the concrete class, hence the cast from the
    // interface. It has to give the very object that was passed to Create.
    EXPECT_EQ(static_cast<AVCaptureDevice*>(*dynamic_cast<const CaptureDevice*>(wrapped.get())), device.get());
}

TEST_F(CaptureDeviceTest, MissingIdentifierAndNameBecomeEmpty)
{
    const NSRef<AVCaptureDevice> device = present(KorosPlatform::DeviceSpec{"", "", {kCMMediaType_Video}, {}});
    const SP<ICaptureDevice> wrapped = CaptureDevice::Create(device.get());
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->GetID(), "");
    EXPECT_EQ(wrapped->GetDisplayName(), "");
    // The video media type is enough for the device to be accepted, although it then has no
    // settings to offer.
    EXPECT_TRUE(wrapped->GetAvailableSettings(CaptureType::CAPTURE_AUDIO_VIDEO).empty());
}

TEST_F(CaptureDeviceTest, EqualityIsByIdentifierOnly)
{
    // The first two cameras share a name but not an identifier, and the third differs from the
    // first in the case of its identifier, so each comparison below isolates one difference.
    simulation().setDevices({KorosTest::Camera("cam-a", "Same Name"), KorosTest::Camera("cam-b", "Same Name"),
                             KorosTest::Camera("CAM-A", "Other Name")});
    const NSRef<AVCaptureDevice> a = simulation().deviceWithUniqueID("cam-a");
    const NSRef<AVCaptureDevice> b = simulation().deviceWithUniqueID("cam-b");
    const NSRef<AVCaptureDevice> upperA = simulation().deviceWithUniqueID("CAM-A");
    const SP<ICaptureDevice> first = CaptureDevice::Create(a.get());
    const SP<ICaptureDevice> second = CaptureDevice::Create(a.get());
    const SP<ICaptureDevice> sameName = CaptureDevice::Create(b.get());
    const SP<ICaptureDevice> otherCase = CaptureDevice::Create(upperA.get());

    // These are two wrappers around one platform device: different objects, yet equal in value.
    // The operator belongs to the left operand, so both directions are tried.
    EXPECT_NE(first, second);
    EXPECT_TRUE(*first == *second);
    EXPECT_TRUE(*second == *first);
    EXPECT_FALSE(*first == *sameName);
    EXPECT_FALSE(*sameName == *first);
    EXPECT_FALSE(*first == *otherCase);
}

TEST_F(CaptureDeviceTest, HoldsExactlyOnePlatformReference)
{
    const NSRef<AVCaptureDevice> device = present(KorosTest::Camera("cam"));
    // Taken after the lookup, so the references held by the platform and by `device` are already
    // counted and the wrapper alone accounts for the difference of one.
    const std::int64_t references = device->retainCount();
    SP<ICaptureDevice> wrapped = CaptureDevice::Create(device.get());
    EXPECT_EQ(device->retainCount(), references + 1);
    EXPECT_EQ(wrapped->GetRefCount(), 1);
    {
        // Copying the handle raises the wrapper's own count from 1 to 2. The inner scope ends the
        // copy, so that the reset below drops the last handle and with it the platform reference.
        const SP<ICaptureDevice> copy = wrapped;
        EXPECT_EQ(wrapped->GetRefCount(), 2);
    }
    wrapped.reset();
    EXPECT_EQ(device->retainCount(), references);
}

} // namespace
