/*
 * Drives the GStreamer device source through the public capture-device classes and checks what an
 * application sees: the listing, the notifications, the IDs and the inputs. A test changes the set
 * of devices through the fixture's add() and remove(), which go to the test provider and then wait
 * for the source to become idle, so the lists and recorders are read after the change has been
 * handled. The source and provider are shared by the whole process, so the fixture removes
 * leftovers after a test and checks that the initial three devices remain.
 */
#include "CaptureRecorders.h"
#include "TestDeviceProvider.h"

#include "sources/gstreamer/GStreamerDeviceSource.h"

#include "Platform/AVFoundation/AVCaptureDevice.h"
#include "Platform/AVFoundation/AVCaptureDeviceInput.h"
#include "Platform/Foundation/NSArray.h"
#include "Platform/Foundation/NSError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using KorosGstTest::NotificationRecorder;
using KorosGstTest::TestDeviceProvider;
using KorosGstTest::TestDeviceSetup;
using KorosPlatform::GstHandle;

using KorosGstTest::ActiveSource;
using KorosGstTest::CameraID;
using KorosGstTest::CardID;
using KorosGstTest::MicrophoneID;

// Keeps the order of the platform's list and any duplicates, so a comparison with a whole vector
// also catches a device listed twice or in the wrong place.
std::vector<std::string> IDs(AVMediaType mediaType)
{
    std::vector<std::string> ids;
    // The array keeps its devices alive while they are read.
    const NSRef<NSArray> devices = AVCaptureDevice::devicesWithMediaType(mediaType);
    for (auto* device : devices->objectsOfType<AVCaptureDevice>()) {
        ids.push_back(device->uniqueID()->stdString());
    }
    return ids;
}

// One entry per format, in list order: the result checks the number of formats as well as their
// types.
std::vector<CMMediaType> FormatTypes(const AVCaptureDevice* device)
{
    std::vector<CMMediaType> types;
    for (auto* format : device->formats()->objectsOfType<AVCaptureDeviceFormat>()) {
        types.push_back(CMFormatDescriptionGetMediaType(format->formatDescription()));
    }
    return types;
}

class DeviceSourceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves out the test body, but GoogleTest still runs TearDown, so the count
        // of three is checked then too.
        const std::string missing = TestDeviceProvider::missingElement(TestDeviceProvider::captureElements());
        if (!missing.empty()) {
            GTEST_SKIP() << "the GStreamer element " << missing << " is not installed";
        }
        ActiveSource().waitUntilIdle();
    }

    // Devices a test added are taken away again, so that every test starts from the initial three.
    void TearDown() override
    {
        // Goes to the provider directly: the fixture's remove() erases from m_added, which would
        // invalidate this loop's iterators.
        for (auto& device : m_added) {
            TestDeviceProvider::remove(device.get());
        }
        ActiveSource().waitUntilIdle();
        EXPECT_EQ(AVCaptureDevice::devices()->count(), 3u);
    }

    // The handle goes into m_added before the wait, so TearDown can take the device away even if
    // the test stops early.
    GstHandle<GstDevice> add(const TestDeviceSetup& setup)
    {
        auto device = TestDeviceProvider::makeDevice(setup);
        TestDeviceProvider::add(device.get());
        m_added.push_back(device);
        ActiveSource().waitUntilIdle();
        return device;
    }

    // Pass a handle of your own, such as the copy add() returned, not an element of m_added:
    // remove_if moves the elements while the comparison still reads `device`.
    void remove(const GstHandle<GstDevice>& device)
    {
        TestDeviceProvider::remove(device.get());
        m_added.erase(std::remove_if(m_added.begin(), m_added.end(), [&](const auto& held) { return held.get() == device.get(); }),
                      m_added.end());
        ActiveSource().waitUntilIdle();
    }

    // Devices added and not yet removed; TearDown works from this list.
    std::vector<GstHandle<GstDevice>> m_added;
};

TEST_F(DeviceSourceTest, ListsEachProviderDeviceOnceUnderItsMediaType)
{
    // The initial list and the monitor's device-added messages name the same devices.
    EXPECT_EQ(IDs(AVMediaTypeVideo), std::vector<std::string>{CameraID});
    EXPECT_EQ(IDs(AVMediaTypeAudio), std::vector<std::string>{MicrophoneID});
    EXPECT_EQ(IDs(AVMediaTypeMuxed), std::vector<std::string>{CardID});
    ASSERT_EQ(AVCaptureDevice::devices()->count(), 3u);

    auto camera = AVCaptureDevice::deviceWithUniqueID(NSString::stringWithUTF8String(CameraID));
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->localizedName()->stdString(), "Koros Test Camera");
    EXPECT_TRUE(camera->hasMediaType(AVMediaTypeVideo));
    EXPECT_FALSE(camera->hasMediaType(AVMediaTypeAudio));
    // 640x480, 1280x720, 720x576 and the eight common sizes of the NV12 range.
    EXPECT_EQ(FormatTypes(camera), std::vector<CMMediaType>(11, kCMMediaType_Video));

    auto microphone = AVCaptureDevice::deviceWithUniqueID(NSString::stringWithUTF8String(MicrophoneID));
    ASSERT_TRUE(microphone);
    EXPECT_EQ(FormatTypes(microphone), std::vector<CMMediaType>(6, kCMMediaType_Audio));

    auto card = AVCaptureDevice::deviceWithUniqueID(NSString::stringWithUTF8String(CardID));
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->hasMediaType(AVMediaTypeMuxed));
    EXPECT_FALSE(card->hasMediaType(AVMediaTypeVideo));
    // The card is listed as muxed, not as video, yet its formats are one of each kind, video
    // first.
    EXPECT_EQ(FormatTypes(card), (std::vector<CMMediaType>{kCMMediaType_Video, kCMMediaType_Audio}));
}

TEST_F(DeviceSourceTest, HotPlugIsPostedWithTheDeviceAndTheIdentityOutlivesAReconnect)
{
    const NotificationRecorder connected(AVCaptureDeviceWasConnectedNotification);
    const NotificationRecorder disconnected(AVCaptureDeviceWasDisconnectedNotification);
    // Built from the setup: api "test" (the default), the bus path after a colon, the serial after
    // a slash.
    const std::string id = "test:usb-0:3/CAM-0002";

    auto plugged = add(TestDeviceSetup::camera("usb-0:3", "CAM-0002"));
    // The recorder was made after SetUp had waited for the source, so the initial three do not
    // count here.
    ASSERT_EQ(connected.senders().size(), 1u);
    auto* device = dynamic_cast<AVCaptureDevice*>(connected.senders().front().get());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->uniqueID()->stdString(), id);
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(IDs(AVMediaTypeVideo), (std::vector<std::string>{CameraID, id}));

    remove(plugged);
    ASSERT_EQ(disconnected.senders().size(), 1u);
    EXPECT_EQ(disconnected.senders().front().get(), device) << "the disconnected device is the connected one";
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(IDs(AVMediaTypeVideo), std::vector<std::string>{CameraID});

    // A new GstDevice for the same camera (as after unplugging and plugging it in again).
    add(TestDeviceSetup::camera("usb-0:3", "CAM-0002"));
    ASSERT_EQ(connected.senders().size(), 2u);
    auto* again = dynamic_cast<AVCaptureDevice*>(connected.senders().back().get());
    ASSERT_NE(again, nullptr);
    // The same camera comes back as a new object: code that keeps a device across a reconnect has
    // to match it by unique ID, not by pointer.
    EXPECT_NE(again, device);
    EXPECT_EQ(again->uniqueID()->stdString(), id);
    EXPECT_EQ(disconnected.senders().size(), 1u);
}

TEST_F(DeviceSourceTest, DevicesTheRulesCannotTellApartAreNumberedInArrivalOrder)
{
    // Without a serial the ID ends at the bus path, "test:usb-0:9". Both twins yield that same
    // text, so the second to arrive gets "#2" to keep the IDs unique.
    TestDeviceSetup twin = TestDeviceSetup::camera("usb-0:9", "");
    add(twin);
    add(twin);
    EXPECT_EQ(IDs(AVMediaTypeVideo), (std::vector<std::string>{CameraID, "test:usb-0:9", "test:usb-0:9#2"}));
}

TEST_F(DeviceSourceTest, ADeviceWithoutAnElementGivesNoInput)
{
    auto camera = AVCaptureDevice::deviceWithUniqueID(NSString::stringWithUTF8String(CameraID));
    // The control: an ordinary camera gives an input, so the refusal below comes from the missing
    // element.
    EXPECT_TRUE(AVCaptureDeviceInput::deviceInputWithDevice(camera));

    TestDeviceSetup hollow = TestDeviceSetup::camera("usb-0:5", "HOLLOW");
    hollow.kind = TestDeviceSetup::Kind::NoElement;
    add(hollow);
    auto device = AVCaptureDevice::deviceWithUniqueID(NSString::stringWithUTF8String("test:usb-0:5/HOLLOW"));
    // The device is still listed; its lack of an element shows when an input is made.
    ASSERT_TRUE(device);
    NSError* error = nullptr;
    EXPECT_FALSE(AVCaptureDeviceInput::deviceInputWithDevice(device, &error));
    ASSERT_NE(error, nullptr);
    // The error comes back owned by the caller, hence the release.
    error->release();
}

} // namespace
