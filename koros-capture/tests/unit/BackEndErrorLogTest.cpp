#include "backend/BackEndErrorLog.h"

#include <gtest/gtest.h>

#include <glog/logging.h>

#include <thread>

namespace KorosCapture {
namespace {

// The back end logs through the same glog as the program, from its own threads.
TEST(BackEndErrorLogTest, KeepsTheFirstErrorLoggedWhileItLives)
{
    // Lines below the level glog lets through never reach a sink.
    const int level = FLAGS_minloglevel;
    FLAGS_minloglevel = google::GLOG_INFO;
    LOG(ERROR) << "before: not ours";
    std::optional<std::string> first;
    {
        const BackEndErrorLog log;
        LOG(WARNING) << "a warning is no reason";
        EXPECT_EQ(log.FirstError(), std::nullopt);
        std::thread([] { LOG(ERROR) << "The device sim-camera-0 was disconnected"; }).join();
        LOG(ERROR) << "a later error";
        first = log.FirstError();
    }
    EXPECT_EQ(first, "The device sim-camera-0 was disconnected");
    LOG(ERROR) << "after: the sink is gone";
    FLAGS_minloglevel = level;
}

} // namespace
} // namespace KorosCapture
