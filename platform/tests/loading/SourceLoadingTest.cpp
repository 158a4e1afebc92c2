#include "Platform/AVFoundation/AVCaptureDevice.h"
#include "Platform/Foundation/NSArray.h"
#include "Platform/Foundation/NSString.h"

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

// This program links libkoros_platform only. Each case chooses a source in a process of its own (the
// choice is made once per process) and prints the devices it then has.
namespace {

struct SourceChoice {
    const char* label;
    const char* name;
    // What the child's stderr must hold: the devices listed, or the error logged.
    const char* expected;
};

class SourceLoadingTest : public testing::TestWithParam<SourceChoice> {};

[[noreturn]] void ListDevicesWith(const char* name)
{
    setenv("KOROS_DEVICE_SOURCE", name, 1);
    auto devices = AVCaptureDevice::devices();
    std::cerr << "devices:";
    for (auto* device : devices->objectsOfType<AVCaptureDevice>()) {
        std::cerr << " " << device->uniqueID()->stdString();
    }
    std::cerr << std::endl;
    std::exit(0);
}

TEST_P(SourceLoadingTest, ASourceOutsideThePlatformIsLoadedByNameOrTheErrorSaysWhy)
{
    EXPECT_EXIT(ListDevicesWith(GetParam().name), testing::ExitedWithCode(0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SourceLoadingTest,
    testing::Values(
        SourceChoice{"Simulated", "simulated", "devices: sim-camera-0 sim-microphone-0 sim-muxed-0\n"},
        SourceChoice{"Unknown", "nosuch",
                     "\"nosuch\" is not a registered device source \\(registered: [a-z, ]*\\); no device source "
                     "library could be loaded: [^ ]*/libkoros_nosuch.so: .*no devices.*devices:\n"},
        SourceChoice{"PathForAName", "../platform/koros_simulated",
                     "\"../platform/koros_simulated\" is not a device source name .*no devices.*devices:\n"}),
    [](const testing::TestParamInfo<SourceChoice>& info) { return std::string(info.param.label); });

} // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
