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
    // No setting, as in a host: the platform layer then picks the GStreamer source, on first use
    // (every DeviceSourceTest checks it got that one).
    unsetenv("KOROS_DEVICE_SOURCE");
    const KorosGstTest::PrivateRegistry registry;
    gst_init(&argc, &argv);
    KorosGstTest::TestDeviceProvider::registerStatically();
    KorosGstTest::TestDeviceProvider::hideOtherProviders();
    return RUN_ALL_TESTS();
}
