/*
 * Drives the simulated device set and checks what capture code would see of it. Devices are
 * connected, stripped of media types, hotplugged or held back in a listing through the Simulation
 * singleton, and the effects are read through AVCaptureDevice and through notifications gathered
 * by a small observer class. The remaining tests feed option text to DeviceSetOptions and compare
 * the parsed devices, formats and periods. The device tests count on starting with one camera, one
 * microphone and one muxed device, and that singleton state is shared.
 */
#include "TestSupport.h"

#include "sources/simulated/DeviceSetOptions.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using KorosPlatform::DeviceSetOptions;
using KorosPlatform::DeviceSpec;
using KorosPlatform::Simulation;
using KorosPlatformTests::PlatformTest;
using KorosPlatformTests::WaitFor;

namespace {

// Connection notifications as the device monitor sees them: the device and whether it still
// reports itself connected when the handler runs.
class DeviceNotifications {
public:
    // Strings and flags are copied while the handler runs, so an entry shows the device at that
    // moment even if it changes later.
    struct Seen {
        std::string name;
        std::string uniqueID;
        bool connected;
        bool hasVideo;
    };

    DeviceNotifications()
    {
        for (NSString* name : {AVCaptureDeviceWasConnectedNotification, AVCaptureDeviceWasDisconnectedNotification}) {
            // The handler keeps a raw pointer to this object, so it must be unregistered before
            // the object dies. The mutex member also makes the class non-copyable, which keeps
            // that pointer unique.
            m_tokens.push_back(NSNotificationCenter::defaultCenter()->addObserverForName(
                name, nullptr, nullptr, [this](NSNotification* notification) {
                    auto* device = dynamic_cast<AVCaptureDevice*>(notification->object());
                    // On failure this returns from the handler only, so the notification goes
                    // unrecorded and the test itself runs on.
                    ASSERT_NE(device, nullptr);
                    std::lock_guard lock(m_mutex);
                    m_seen.push_back(Seen{notification->name()->UTF8String(), device->uniqueID()->UTF8String(),
                                          device->isConnected(), device->hasMediaType(AVMediaTypeVideo)});
                }));
        }
    }
    ~DeviceNotifications()
    {
        // Runs before the members are destroyed, so later notifications no longer reach a handler
        // that would use them.
        for (NSObject* token : m_tokens) {
            NSNotificationCenter::defaultCenter()->removeObserver(token);
        }
    }
    std::vector<Seen> seen() const
    {
        // Returns a copy made under the lock, since a handler may add entries on another thread
        // while the caller reads.
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    // Mutable so that the const seen() can lock it.
    mutable std::mutex m_mutex;
    std::vector<NSObject*> m_tokens;
    std::vector<Seen> m_seen;
};

class SimulationTest : public PlatformTest {};

TEST_F(SimulationTest, ConnectAndDisconnectPostWithTheDevice)
{
    DeviceNotifications notifications;
    // The identifier counts from zero and the displayed name from one: camera(1) is "sim-camera-1"
    // and "Simulated Camera 2".
    auto added = Simulation::instance().connectDevice(DeviceSpec::camera(1));
    EXPECT_STREQ(added->localizedName()->UTF8String(), "Simulated Camera 2");
    EXPECT_EQ(AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo)->count(), 2u);
    EXPECT_TRUE(Simulation::instance().disconnectDevice("sim-camera-1"));
    // A second disconnect finds nothing and posts nothing, which the count of two notifications
    // below confirms.
    EXPECT_FALSE(Simulation::instance().disconnectDevice("sim-camera-1"));
    EXPECT_EQ(AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo)->count(), 1u);
    // The object outlives its place in the device list and reports its new state.
    EXPECT_FALSE(added->isConnected());

    // Read without waiting, so both notifications must have been delivered before the connect and
    // disconnect calls returned.
    const auto seen = notifications.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "AVCaptureDeviceWasConnectedNotification");
    EXPECT_EQ(seen[0].uniqueID, "sim-camera-1");
    EXPECT_TRUE(seen[0].connected);
    EXPECT_EQ(seen[1].name, "AVCaptureDeviceWasDisconnectedNotification");
    EXPECT_EQ(seen[1].uniqueID, "sim-camera-1");
    EXPECT_FALSE(seen[1].connected);
}

// A device stripped of its media types drops out of the video listing but stays connected, so it
// can still be disconnected. A handler for the disconnection therefore cannot rely on hasMediaType
// to tell what kind of device left.
TEST_F(SimulationTest, ADeviceCanLoseItsMediaTypesBeforeItGoes)
{
    DeviceNotifications notifications;
    ASSERT_TRUE(Simulation::instance().setDeviceMediaTypes("sim-camera-0", {}));
    EXPECT_FALSE(Simulation::instance().setDeviceMediaTypes("no-such-device", {}));
    EXPECT_EQ(AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo)->count(), 0u);
    ASSERT_TRUE(Simulation::instance().disconnectDevice("sim-camera-0"));
    const auto seen = notifications.seen();
    // Only the disconnection is announced; changing the media types posts neither notification.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].hasVideo);
}

TEST_F(SimulationTest, HotplugConnectsAndDisconnectsAnExtraCamera)
{
    DeviceNotifications notifications;
    Simulation::instance().setHotplugPeriod(std::chrono::milliseconds(5));
    // More than two may arrive before the period is cleared, so the test waits for at least two
    // and checks just the first pair.
    ASSERT_TRUE(WaitFor([&] { return notifications.seen().size() >= 2; }));
    // Stopping must also remove the extra camera if it is connected at that moment, as the last
    // check requires.
    Simulation::instance().setHotplugPeriod(std::nullopt);
    const auto seen = notifications.seen();
    EXPECT_EQ(seen[0].name, "AVCaptureDeviceWasConnectedNotification");
    EXPECT_EQ(seen[0].uniqueID, "sim-hotplug-camera");
    EXPECT_EQ(seen[1].name, "AVCaptureDeviceWasDisconnectedNotification");
    EXPECT_FALSE(Simulation::instance().deviceWithUniqueID("sim-hotplug-camera"));
}

// The listing after the skipped ones stops before it reads: a device connected meanwhile (the device
// list stays free) is in it; the listings before it and after it do not stop.
TEST_F(SimulationTest, APausedDeviceListingReadsOnlyOnceResumed)
{
    Simulation& simulation = Simulation::instance();
    // The argument is how many listings to let through first, so the second of the three below is
    // the one that stops.
    simulation.pauseDeviceListing(1);
    // Written by the lister thread alone and read only after join, so it needs no lock.
    std::vector<std::size_t> counts;
    std::thread lister([&] {
        for (int listing = 0; listing < 3; ++listing) {
            counts.push_back(AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo)->count());
        }
    });
    // The result is kept and asserted after join: a failing ASSERT here would return with the
    // thread still joinable, and its destructor would end the process.
    const bool paused = simulation.waitForPausedDeviceListing(std::chrono::seconds(10));
    // Connected while the second listing is held, so that listing must count 2, not the 1 that the
    // first one saw.
    simulation.connectDevice(DeviceSpec::camera(1));
    simulation.resumeDeviceListing();
    lister.join();
    ASSERT_TRUE(paused);
    // The pause works once: after the resume nothing is held, and a zero timeout makes this a
    // plain check.
    EXPECT_FALSE(simulation.waitForPausedDeviceListing(std::chrono::milliseconds(0)));
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[0], 1u) << "the first listing was skipped and read before the connection";
    EXPECT_EQ(counts[1], 2u);
    EXPECT_EQ(counts[2], 2u);
}

TEST_F(SimulationTest, ResetDisarmsAListingPause)
{
    Simulation::instance().pauseDeviceListing();
    Simulation::instance().reset();
    // Runs on the test's own thread, so a pause left armed would hold the test here with nobody to
    // resume it.
    EXPECT_EQ(AVCaptureDevice::devices()->count(), 3u);
    EXPECT_FALSE(Simulation::instance().waitForPausedDeviceListing(std::chrono::milliseconds(0)));
}

struct DeviceTextCase {
    const char* name;
    const char* text;
    std::vector<std::string> expectedIDs; // empty with valid false
    bool valid;
};

class DeviceSetOptionsTest : public SimulationTest, public testing::WithParamInterface<DeviceTextCase> {};

// The error text is printed when the outcome differs from the expected one. Refused text must come
// with a message, and accepted text must give the devices in order: cameras, microphones, then
// muxed devices.
TEST_P(DeviceSetOptionsTest, ParsesTheDeviceSetText)
{
    std::string error;
    auto devices = DeviceSetOptions::parseDevices(GetParam().text, &error);
    ASSERT_EQ(devices.has_value(), GetParam().valid) << error;
    if (!devices) {
        EXPECT_FALSE(error.empty());
        return;
    }
    std::vector<std::string> ids;
    for (const auto& device : *devices) {
        ids.push_back(device.uniqueID);
    }
    EXPECT_EQ(ids, GetParam().expectedIDs);
}

// A kind that is not mentioned keeps its default of one, so "camera = 0 ; muxed=2" still has a
// microphone. Spaces around names and counts are accepted but not inside a size, which must be two
// unsigned numbers joined by a lower-case x. One step outside the limits is refused, as with 15x16
// and 7681x4320, and so is a number too large to hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceSetOptionsTest,
    testing::Values(
        DeviceTextCase{"Empty", "", {"sim-camera-0", "sim-microphone-0", "sim-muxed-0"}, true},
        DeviceTextCase{"Example", "camera=2,fps=60;microphone=1;muxed=0", {"sim-camera-0", "sim-camera-1", "sim-microphone-0"}, true},
        DeviceTextCase{"Spaces", " camera = 0 ; muxed=2 ", {"sim-microphone-0", "sim-muxed-0", "sim-muxed-1"}, true},
        DeviceTextCase{"UnknownKind", "webcam=1", {}, false},
        DeviceTextCase{"BadCount", "camera=two", {}, false},
        DeviceTextCase{"TooMany", "camera=99", {}, false},
        DeviceTextCase{"UnknownOption", "microphone=1,fps=30", {}, false},
        DeviceTextCase{"BadFps", "camera=1,fps=0", {}, false},
        DeviceTextCase{"SizeWithoutHeight", "camera=1,size=1920", {}, false},
        DeviceTextCase{"SizeEmptyHeight", "camera=1,size=1920x", {}, false},
        DeviceTextCase{"SizeEmptyWidth", "camera=1,size=x1080", {}, false},
        DeviceTextCase{"SizeThreeParts", "camera=1,size=1920x1080x2", {}, false},
        DeviceTextCase{"SizeNegative", "camera=1,size=-16x16", {}, false},
        DeviceTextCase{"SizeSigned", "camera=1,size=+16x16", {}, false},
        DeviceTextCase{"SizeInnerSpace", "camera=1,size=1920 x1080", {}, false},
        DeviceTextCase{"SizeUpperCaseCross", "camera=1,size=1920X1080", {}, false},
        DeviceTextCase{"SizeTooSmall", "camera=1,size=15x16", {}, false},
        DeviceTextCase{"SizeTooWide", "camera=1,size=7681x4320", {}, false},
        DeviceTextCase{"SizeOverflows", "camera=1,size=99999999999999999999x16", {}, false},
        DeviceTextCase{"SizeForAMicrophone", "microphone=1,size=640x480", {}, false},
        DeviceTextCase{"SizeAndFps", "camera=2,size=3840x2160,fps=30;microphone=0;muxed=0",
                       {"sim-camera-0", "sim-camera-1"}, true},
        DeviceTextCase{"NoValue", "camera", {}, false}),
    [](const testing::TestParamInfo<DeviceTextCase>& info) { return info.param.name; });

// Options for the camera entry and the single format they should add; topRate is in frames per
// second.
struct AddedFormatCase {
    const char* name;
    const char* cameraOptions;
    std::int32_t width;
    std::int32_t height;
    std::int32_t topRate;
};

class CameraFormatOptionTest : public SimulationTest, public testing::WithParamInterface<AddedFormatCase> {};

TEST_P(CameraFormatOptionTest, AddsOneFormatToEveryCamera)
{
    const auto& expected = GetParam();
    // The built-in camera serves as the baseline, so the test needs no fixed number of formats.
    const auto plain = DeviceSpec::camera(0);
    auto devices = DeviceSetOptions::parseDevices(std::string("camera=2,") + expected.cameraOptions
                                                      + ";microphone=0;muxed=0",
                                                  nullptr);
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u);
    for (const auto& device : *devices) {
        ASSERT_EQ(device.formats.size(), plain.formats.size() + 1) << device.uniqueID;
        // The new format goes after the built-in ones, which keep their positions.
        const auto& added = device.formats.back();
        EXPECT_EQ(added.width, expected.width);
        EXPECT_EQ(added.height, expected.height);
        ASSERT_EQ(added.frameDurationRanges.size(), 1u);
        // The range starts with the shortest frame duration, which is the highest rate: fps=120
        // gives 1/120 of a second.
        EXPECT_EQ(added.frameDurationRanges[0].first.value, 1);
        EXPECT_EQ(added.frameDurationRanges[0].first.timescale, expected.topRate);
    }
}

// Each option has a default for the other: a rate alone means 1280x720 and a size alone means 30
// frames per second. Their order does not matter, and 7680x4320 at 240 is still accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraFormatOptionTest,
    testing::Values(AddedFormatCase{"FpsAloneIs720p", "fps=120", 1280, 720, 120},
                    AddedFormatCase{"FullHd60", "size=1920x1080,fps=60", 1920, 1080, 60},
                    AddedFormatCase{"Uhd30", "size=3840x2160,fps=30", 3840, 2160, 30},
                    AddedFormatCase{"FpsBeforeSize", "fps=50,size=1280x960", 1280, 960, 50},
                    AddedFormatCase{"SizeAloneRunsAt30", "size=800x600", 800, 600, 30},
                    AddedFormatCase{"Largest", "size=7680x4320,fps=240", 7680, 4320, 240}),
    [](const testing::TestParamInfo<AddedFormatCase>& info) { return info.param.name; });

// The message must quote the refused text and name the largest size, so that a user can correct
// the option from it alone.
TEST_F(SimulationTest, ABadSizeIsNamedInTheError)
{
    std::string error;
    EXPECT_FALSE(DeviceSetOptions::parseDevices("camera=1,size=1920x", &error));
    EXPECT_NE(error.find("\"1920x\""), std::string::npos) << error;
    EXPECT_NE(error.find("7680x4320"), std::string::npos) << error;
}

// Fractions of a second are kept, so 2.5 becomes 2500 ms. The lower limit is inclusive: 0.1 is
// accepted as 100 ms and 0.05 is refused. Refusal is an empty optional, and the error pointer may
// be null.
TEST_F(SimulationTest, HotplugPeriodIsSecondsFromATenth)
{
    EXPECT_EQ(DeviceSetOptions::parseHotplugPeriod("2.5", nullptr), std::chrono::milliseconds(2500));
    EXPECT_EQ(DeviceSetOptions::parseHotplugPeriod("0.1", nullptr), std::chrono::milliseconds(100));
    std::string error;
    EXPECT_EQ(DeviceSetOptions::parseHotplugPeriod("0", &error), std::nullopt);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(DeviceSetOptions::parseHotplugPeriod("0.05", nullptr), std::nullopt);
    EXPECT_EQ(DeviceSetOptions::parseHotplugPeriod("soon", nullptr), std::nullopt);
    EXPECT_EQ(DeviceSetOptions::parseHotplugPeriod("", nullptr), std::nullopt);
}

// The test selects no source itself, so the simulation has to be active without being asked for
// here.
TEST_F(SimulationTest, SimulatedSourceIsTheDefaultOne)
{
    EXPECT_TRUE(Simulation::instance().isActive());
}

} // namespace
