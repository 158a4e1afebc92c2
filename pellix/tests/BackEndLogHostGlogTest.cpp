/*
 * Checks that a sink set on BackEndLog receives a line the host logs through glog, and that
 * setting and resetting the sink leaves glog's stderr flags unchanged.
 */
#include <Interfaces/BackEndLog.h>

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// This program's main initialised glog, as a host that uses glog itself does.
TEST(BackEndLogHostGlogTest, TheSinkGetsTheLinesAndTheHostsGlogSettingsStay)
{
    const int threshold = FLAGS_stderrthreshold;
    const bool toStderr = FLAGS_logtostderr;
    std::vector<std::string> messages;
    Koros::BackEndLog::SetSink([&](const Koros::BackEndLog::Record& record) { messages.emplace_back(record.message); });
    LOG(WARNING) << "shared with the host";
    // Resets the sink while messages still exists, since the lambda refers to it.
    Koros::BackEndLog::SetSink({});
    EXPECT_EQ(messages, std::vector<std::string>{"shared with the host"});
    EXPECT_EQ(FLAGS_stderrthreshold, threshold);
    EXPECT_EQ(FLAGS_logtostderr, toStderr);
}

} // namespace
