/*
 * Checks how the facts known about a GStreamer device turn into a unique ID, a server node name
 * and a list rank. Two parameterized suites build the facts from structure strings, so their cases
 * need no device at all; the last test reads the facts from a GstDevice made by the test provider
 * and sends them through the same ID rules. The tests share no state, and a new rule is covered by
 * adding a row to one of the tables.
 */
#include "sources/gstreamer/DeviceIdentity.h"

#include "TestDeviceProvider.h"

#include <gtest/gtest.h>

namespace {

using KorosPlatform::DeviceIdentity;
using KorosPlatform::GstHandle;

struct IdentityCase {
    // Becomes the suffix of the generated test's name, so it must be unique in its table and made
    // of characters GoogleTest accepts there.
    const char* name;
    // Device properties as a structure string; empty for none.
    const char* properties;
    // Empty when the case has no internal name.
    const char* internalName;
    const char* expected;
};

class DeviceIdentityTest : public testing::TestWithParam<IdentityCase> {};

TEST_P(DeviceIdentityTest, PrefersTheMostStableProperty)
{
    DeviceIdentity::Facts facts;
    // An empty string leaves facts.properties null, so InternalNameWithoutApi also covers a device
    // without a structure.
    if (*GetParam().properties) {
        facts.properties = GstHandle<GstStructure>::adopt(gst_structure_from_string(GetParam().properties, nullptr));
        // The parser returns null for a malformed string; stopping here keeps a typo in the table
        // from showing up as a wrong ID.
        ASSERT_TRUE(facts.properties) << GetParam().properties;
    }
    // Class and display name are the same for the whole table. They show up in the result of
    // NothingStable alone, as "Video/Source:HD Webcam".
    facts.deviceClass = "Video/Source";
    facts.displayName = "HD Webcam";
    facts.internalName = GetParam().internalName;
    EXPECT_EQ(DeviceIdentity::uniqueIDFor(facts), GetParam().expected);
}

// The rows pair a property that should win with weaker ones. In
// V4l2BusPathWithSerialOverDeviceNode the ID is the API, a colon, the bus path, a slash and the
// serial, while /dev/video2 is absent because a device node can change on the next plug-in.
// Without a bus path, the serial gets its own "serial:" mark, as in "v4l2:serial:ABC123".
INSTANTIATE_TEST_SUITE_P(
    Rules, DeviceIdentityTest,
    testing::Values(
        IdentityCase{"PipeWireNodeNameNotObjectId",
                     "props, node.name=v4l2_input.pci-0000_00_14.0-usb-0_1_1.0, object.id=(int)57, "
                     "device.api=v4l2, device.path=/dev/video0",
                     "", "pipewire:v4l2_input.pci-0000_00_14.0-usb-0_1_1.0"},
        IdentityCase{"V4l2BusPathWithSerialOverDeviceNode",
                     "props, device.api=v4l2, device.path=/dev/video2, device.bus_path=pci-0000:00:14.0-usb-0:1:1.0, "
                     "device.serial=Vendor_HD_Webcam_200901010001",
                     "", "v4l2:pci-0000:00:14.0-usb-0:1:1.0/Vendor_HD_Webcam_200901010001"},
        IdentityCase{"V4l2BusPathAlone", "props, device.api=v4l2, device.path=/dev/video0, device.bus_path=platform-vivid.0",
                     "", "v4l2:platform-vivid.0"},
        IdentityCase{"V4l2SerialAlone", "props, device.api=v4l2, device.path=/dev/video0, device.serial=ABC123", "",
                     "v4l2:serial:ABC123"},
        IdentityCase{"NumericSerial", "props, device.api=v4l2, device.serial=(int)42", "", "v4l2:serial:42"},
        IdentityCase{"DeviceNodeAsLastResort", "props, device.api=v4l2, device.path=/dev/video4", "", "v4l2:/dev/video4"},
        IdentityCase{"PulseSourceName", "props, device.api=alsa, device.bus_path=pci-0000:00:1f.3",
                     "alsa_input.pci-0000_00_1f.3.analog-stereo", "alsa:alsa_input.pci-0000_00_1f.3.analog-stereo"},
        IdentityCase{"InternalNameWithoutApi", "", "alsa_input.usb-mic", "pulse:alsa_input.usb-mic"},
        IdentityCase{"PulseViewOfAPipeWireNodeKeepsItsPulseName",
                     "props, node.name=dupmic, object.serial=(string)55, media.class=Audio/Source", "dupmic",
                     "pulse:dupmic"},
        IdentityCase{"NothingStable", "props, object.id=(int)57", "", "Video/Source:HD Webcam"}),
    [](const auto& info) { return info.param.name; });

struct NodeCase {
    const char* name;
    const char* properties;
    const char* internalName;
    // "serial:" with object.serial where there is one, else "name:" with node.name, else empty.
    const char* node;
    // True in the rows whose structure is named pulse-proplist, including the monitors, which name
    // no server node.
    bool pulseView;
    DeviceIdentity::Rank rank;
};

class DeviceNodeTest : public testing::TestWithParam<NodeCase> {};

// Through pipewire-pulse both providers list the node, with its serial and name.
TEST_P(DeviceNodeTest, NamesTheServerNodeAndTheListRank)
{
    DeviceIdentity::Facts facts;
    facts.properties = GstHandle<GstStructure>::adopt(gst_structure_from_string(GetParam().properties, nullptr));
    // No row may leave its properties empty here, unlike in the ID table.
    ASSERT_TRUE(facts.properties) << GetParam().properties;
    facts.internalName = GetParam().internalName;
    EXPECT_EQ(DeviceIdentity::nodeOf(facts), GetParam().node);
    EXPECT_EQ(DeviceIdentity::isPulseView(facts), GetParam().pulseView);
    EXPECT_EQ(DeviceIdentity::rankOf(facts), GetParam().rank);
}

// The first two rows describe one node as seen by both providers, and both must give "serial:55";
// that equality is what allows the two entries to be matched. The last two rows differ in
// is-default alone and show that Default outranks Monitor.
INSTANTIATE_TEST_SUITE_P(
    Nodes, DeviceNodeTest,
    testing::Values(
        NodeCase{"PipeWireDevice", "pipewire-proplist, node.name=dupmic, object.serial=(string)55", "", "serial:55", false,
                 DeviceIdentity::Rank::Ordinary},
        NodeCase{"PulseViewThatIsTheDefault", "pulse-proplist, node.name=dupmic, object.serial=(string)55, is-default=true",
                 "dupmic", "serial:55", true, DeviceIdentity::Rank::Default},
        NodeCase{"NodeNameWithoutSerial", "props, node.name=spamic", "", "name:spamic", false,
                 DeviceIdentity::Rank::Ordinary},
        NodeCase{"MonitorOfAnOutput", "pulse-proplist, device.class=monitor, is-default=false", "nullsink.monitor", "",
                 true, DeviceIdentity::Rank::Monitor},
        NodeCase{"DefaultMonitorStaysDefault", "pulse-proplist, device.class=monitor, is-default=true", "out.monitor", "",
                 true, DeviceIdentity::Rank::Default}),
    [](const auto& info) { return info.param.name; });

TEST(DeviceIdentityFactsTest, ReadsClassNameAndPropertiesOfADevice)
{
    // The arguments are the bus path and the serial, which return in the ID below as "usb-1/S1".
    const auto device = KorosGstTest::TestDeviceProvider::makeDevice(KorosGstTest::TestDeviceSetup::camera("usb-1", "S1"));
    const DeviceIdentity::Facts facts = DeviceIdentity::factsOf(device.get());
    EXPECT_EQ(facts.displayName, "Koros Test Camera");
    EXPECT_EQ(facts.deviceClass, "Video/Source");
    EXPECT_TRUE(facts.internalName.empty());
    EXPECT_EQ(DeviceIdentity::uniqueIDFor(facts), "test:usb-1/S1");
}

} // namespace
