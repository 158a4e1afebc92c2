#include "PrivateRegistry.h"
#include "TestDeviceProvider.h"

#include <glog/logging.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    testing::InitGoogleTest(&argc, argv);
    // The platform layer picks its device source on first use: before anything touches it.
    setenv("KOROS_DEVICE_SOURCE", "gstreamer", 1);
    const KorosGstTest::PrivateRegistry registry;
    gst_init(&argc, &argv);
    KorosGstTest::TestDeviceProvider::registerStatically();
    KorosGstTest::TestDeviceProvider::hideOtherProviders();
    return RUN_ALL_TESTS();
}
