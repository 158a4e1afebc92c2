#include "sources/gstreamer/ConversionHelper.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using KorosPlatform::ConversionHelper;

// Every call runs each half once, the second on another thread, and returns only after both: the
// caller reads what the helper wrote (ThreadSanitizer checks the ordering), round after round.
TEST(ConversionHelperTest, RunsBothHalvesOnceAndReturnsAfterBoth)
{
    ConversionHelper helper;
    std::vector<int> written(2, 0);
    std::thread::id helperThread;
    for (int round = 1; round <= 200; ++round) {
        helper.runInHalves([&](int half) {
            written[static_cast<std::size_t>(half)] += round;
            if (half == 1) {
                helperThread = std::this_thread::get_id();
            }
        });
        const int expected = round * (round + 1) / 2;
        ASSERT_EQ(written[0], expected);
        ASSERT_EQ(written[1], expected);
    }
    EXPECT_NE(helperThread, std::this_thread::get_id());
}

} // namespace
