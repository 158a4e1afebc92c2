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
    struct Seen {
        std::string name;
        std::string uniqueID;
        bool connected;
        bool hasVideo;
    };

    DeviceNotifications()
    {
        for (NSString* name : {AVCaptureDeviceWasConnectedNotification, AVCaptureDeviceWasDisconnectedNotification}) {
            m_tokens.push_back(NSNotificationCenter::defaultCenter()->addObserverForName(
                name, nullptr, nullptr, [this](NSNotification* notification) {
                    auto* device = dynamic_cast<AVCaptureDevice*>(notification->object());
                    ASSERT_NE(device, nullptr);
                    std::lock_guard lock(m_mutex);
                    m_seen.push_back(Seen{notification->name()->UTF8String(), device->uniqueID()->UTF8String(),
                                          device->isConnected(), device->hasMediaType(AVMediaTypeVideo)});
                }));
        }
    }
    ~DeviceNotifications()
    {
        for (NSObject* token : m_tokens) {
            NSNotificationCenter::defaultCenter()->removeObserver(token);
        }
    }
    std::vector<Seen> seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<NSObject*> m_tokens;
    std::vector<Seen> m_seen;
};

class SimulationTest : public PlatformTest {};

TEST_F(SimulationTest, ConnectAndDisconnectPostWithTheDevice)
{
    DeviceNotifications notifications;
    auto added = Simulation::instance().connectDevice(DeviceSpec::camera(1));
    EXPECT_STREQ(added->localizedName()->UTF8String(), "Simulated Camera 2");
    EXPECT_EQ(AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo)->count(), 2u);
    EXPECT_TRUE(Simulation::instance().disconnectDevice("sim-camera-1"));
    EXPECT_FALSE(Simulation::instance().disconnectDevice("sim-camera-1"));
    EXPECT_EQ(AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo)->count(), 1u);
    EXPECT_FALSE(added->isConnected());

    const auto seen = notifications.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "AVCaptureDeviceWasConnectedNotification");
    EXPECT_EQ(seen[0].uniqueID, "sim-camera-1");
    EXPECT_TRUE(seen[0].connected);
    EXPECT_EQ(seen[1].name, "AVCaptureDeviceWasDisconnectedNotification");
    EXPECT_EQ(seen[1].uniqueID, "sim-camera-1");
    EXPECT_FALSE(seen[1].connected);
}

TEST_F(SimulationTest, ADeviceCanLoseItsMediaTypesBeforeItGoes)
{
    DeviceNotifications notifications;
    ASSERT_TRUE(Simulation::instance().setDeviceMediaTypes("sim-camera-0", {}));
    EXPECT_FALSE(Simulation::instance().setDeviceMediaTypes("no-such-device", {}));
    EXPECT_EQ(AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo)->count(), 0u);
    ASSERT_TRUE(Simulation::instance().disconnectDevice("sim-camera-0"));
    const auto seen = notifications.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].hasVideo);
}

TEST_F(SimulationTest, HotplugConnectsAndDisconnectsAnExtraCamera)
{
    DeviceNotifications notifications;
    Simulation::instance().setHotplugPeriod(std::chrono::milliseconds(5));
    ASSERT_TRUE(WaitFor([&] { return notifications.seen().size() >= 2; }));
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
    simulation.pauseDeviceListing(1);
    std::vector<std::size_t> counts;
    std::thread lister([&] {
        for (int listing = 0; listing < 3; ++listing) {
            counts.push_back(AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo)->count());
        }
    });
    const bool paused = simulation.waitForPausedDeviceListing(std::chrono::seconds(10));
    simulation.connectDevice(DeviceSpec::camera(1));
    simulation.resumeDeviceListing();
    lister.join();
    ASSERT_TRUE(paused);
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
        DeviceTextCase{"NoValue", "camera", {}, false}),
    [](const testing::TestParamInfo<DeviceTextCase>& info) { return info.param.name; });

TEST_F(SimulationTest, FpsOptionAddsAFormatWithThatTopRate)
{
    auto devices = DeviceSetOptions::parseDevices("camera=1,fps=120;microphone=0;muxed=0", nullptr);
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1u);
    const auto& last = devices->front().formats.back();
    EXPECT_EQ(last.width, 1280);
    EXPECT_EQ(last.frameDurationRanges.back().first.timescale, 120);
}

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

TEST_F(SimulationTest, SimulatedSourceIsTheDefaultOne)
{
    EXPECT_TRUE(Simulation::instance().isActive());
}

} // namespace
