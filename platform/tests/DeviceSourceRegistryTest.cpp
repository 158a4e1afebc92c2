/*
 * Checks how a registry turns a name into a device source, and what it reports when it cannot.
 * Factories are added under a name with a choice that says whether they may serve as the default;
 * make() then looks up the name, calls the factory and returns either a source or an error text.
 * Most tests fill a registry of their own, and the last one reads the process-wide registry
 * instead.
 */
#include "Platform/Sources/DeviceSource.h"
#include "Platform/Sources/DeviceSourceRegistry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using KorosPlatform::CaptureRun;
using KorosPlatform::CaptureRunRequest;
using KorosPlatform::DeviceSource;
using KorosPlatform::DeviceSourceRegistry;
using testing::HasSubstr;

namespace {

// A source with no devices and no runs: the tests compare its address and never call it.
class NamedSource final : public DeviceSource {
public:
    std::vector<NSRef<AVCaptureDevice>> presentDevices() override { return {}; }
    std::unique_ptr<CaptureRun> createRun(const CaptureRunRequest&) override { return nullptr; }
};

// Static objects, so the factories can return plain pointers that nobody has to delete.
NamedSource Devices;
NamedSource Simulated;

DeviceSource* MakeDevices() { return &Devices; }
DeviceSource* MakeSimulated() { return &Simulated; }
// A null result is how a factory reports that its source could not start.
DeviceSource* FailToStart() { return nullptr; }

using Choice = DeviceSourceRegistry::Choice;

TEST(DeviceSourceRegistryTest, ANameIsALookupAndNoNameIsTheDefaultSourceOfRealDevices)
{
    DeviceSourceRegistry registry;
    // Sorted first, yet never chosen without its name.
    registry.add("a-simulation", Choice::NamedOnly, MakeSimulated);
    registry.add("devices", Choice::Default, MakeDevices);
    // A repeated name does not replace the first entry: "devices" must still yield Devices below,
    // both by name and by default.
    registry.add("devices", Choice::Default, MakeSimulated);

    EXPECT_EQ(registry.make("a-simulation").source, &Simulated);
    EXPECT_EQ(registry.make("devices").source, &Devices);
    const auto byDefault = registry.make("");
    EXPECT_EQ(byDefault.source, &Devices);
    EXPECT_EQ(byDefault.error, "");
    EXPECT_EQ(registry.names(), "a-simulation, devices");
}

struct FailedChoice {
    const char* name;
    const char* error;
};

class DeviceSourceRegistryErrorTest : public testing::TestWithParam<FailedChoice> {};

TEST_P(DeviceSourceRegistryErrorTest, NamesWhatWentWrongAndWhatIsRegistered)
{
    DeviceSourceRegistry registry;
    registry.add("simulated", Choice::NamedOnly, MakeSimulated);
    registry.add("broken", Choice::NamedOnly, FailToStart);

    const auto made = registry.make(GetParam().name);
    EXPECT_EQ(made.source, nullptr);
    EXPECT_EQ(made.error, GetParam().error);
}

// The three ways to fail: an unknown name, an empty name when both entries are NamedOnly, and a
// known name whose factory returns null. The list in the messages is sorted, so broken comes
// before simulated although it was added second.
INSTANTIATE_TEST_SUITE_P(
    Choices, DeviceSourceRegistryErrorTest,
    testing::Values(FailedChoice{"v4l2", "\"v4l2\" is not a registered device source (registered: broken, simulated)"},
                    FailedChoice{"", "no device source of real devices is built in (registered: broken, simulated)"},
                    FailedChoice{"broken", "the broken device source could not start"}));

TEST(DeviceSourceRegistryTest, AnEmptyRegistrySaysSo)
{
    EXPECT_THAT(DeviceSourceRegistry().make("simulated").error, HasSubstr("(registered: none)"));
}

// Nothing is added here, so the name has to be in the registry before the test body runs.
TEST(DeviceSourceRegistryTest, TheSourcesRegisterThemselvesInTheProcessRegistry)
{
    EXPECT_THAT(DeviceSourceRegistry::process().names(), HasSubstr("simulated"));
}

} // namespace
