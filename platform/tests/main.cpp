#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    testing::InitGoogleTest(&argc, argv);
    // The simulated devices, chosen before anything asks for a device.
    setenv("KOROS_DEVICE_SOURCE", "simulated", 1);
    return RUN_ALL_TESTS();
}
