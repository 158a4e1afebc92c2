#include <glog/logging.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    // As the other test programs: lines a test logs on purpose leave no files behind in /tmp.
    FLAGS_logtostderr = true;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
