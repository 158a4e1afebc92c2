#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The simulated devices, chosen before anything asks for a device.
    setenv("KOROS_DEVICE_SOURCE", "simulated", 1);
    google::InitGoogleLogging(argv[0]);
    // The fault storms write thousands of expected error lines; tests count them through LogRecorder,
    // and only fatal lines reach the terminal.
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    for (google::LogSeverity severity = google::GLOG_INFO; severity < google::NUM_SEVERITIES; ++severity) {
        google::SetLogDestination(severity, "");
    }
    return RUN_ALL_TESTS();
}
