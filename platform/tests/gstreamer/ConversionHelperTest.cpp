#include "../TestSupport.h"

#include "sources/gstreamer/ConversionHelper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using KorosPlatform::ConversionHelper;
using KorosPlatformTests::Latch;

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

// A hang cannot be undone from inside the process: a scenario that has not ended in time stops the
// test program with a message instead of leaving it to ctest's timeout.
void EndsOrStop(const std::function<void()>& scenario, const char* what)
{
    auto ended = std::async(std::launch::async, scenario);
    if (ended.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "hang: %s\n", what);
        std::fflush(stderr);
        std::_Exit(3);
    }
    ended.get();
}

enum class Ends {
    // The helper's half ends before the caller's: the caller finds it done.
    HelperFirst,
    // The helper starts on its half only once the caller's has ended, so the caller waits for it.
    CallerFirst,
};

// The halves themselves hold each other up into the order, round after round on the same helper, so a
// round that ended one way is followed by one that ends the other.
TEST(ConversionHelperTest, ReturnsAfterBothHalvesWhicheverEndsFirst)
{
    ConversionHelper helper;
    const std::vector<Ends> rounds = {Ends::HelperFirst, Ends::CallerFirst, Ends::CallerFirst, Ends::HelperFirst,
                                      Ends::HelperFirst, Ends::CallerFirst};
    for (std::size_t round = 0; round < rounds.size(); ++round) {
        Latch ended[2];
        std::vector<int> order;
        std::mutex orderMutex;
        bool heldUp[2] = {true, true};
        const auto run = [&](int half) {
            const int other = 1 - half;
            const int waiting = rounds[round] == Ends::HelperFirst ? 0 : 1;
            if (half == waiting) {
                heldUp[half] = ended[other].wait();
            }
            {
                const std::lock_guard lock(orderMutex);
                order.push_back(half);
            }
            ended[half].open();
        };
        EndsOrStop([&] { helper.runInHalves(run); }, "a call whose halves ended in the order forced");
        ASSERT_TRUE(heldUp[0] && heldUp[1]) << "round " << round << ": a half was not held up into the order";
        const std::vector<int> expected =
            rounds[round] == Ends::HelperFirst ? std::vector<int>{1, 0} : std::vector<int>{0, 1};
        EXPECT_EQ(order, expected) << "round " << round;
    }
}

// A helper destroyed before its thread first looked for work: the stop is requested, and its wake-up
// sent, while nobody waits for it; the helper must still see it rather than wait for work forever.
TEST(ConversionHelperTest, EndsWhenStoppedBeforeItFirstLookedForWork)
{
    Latch stopRequested;
    bool heldUp = false;
    auto helper = std::make_unique<ConversionHelper>(
        ConversionHelper::Pauses{[&] { heldUp = stopRequested.wait(); }, [&] { stopRequested.open(); }});
    EndsOrStop([&] { helper.reset(); }, "a helper stopped before it first looked for work");
    EXPECT_TRUE(heldUp) << "the helper looked for work before the stop was requested";
}

// A half that throws would take the caller out of the call while the helper still runs its half of the
// caller's function; the process ends instead.
TEST(ConversionHelperDeathTest, AHalfThatThrowsEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ConversionHelper helper;
            helper.runInHalves([](int half) {
                if (half == 0) {
                    throw std::runtime_error("the caller's half failed");
                }
            });
        },
        "");
}

} // namespace
