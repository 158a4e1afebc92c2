/*
 * Checks the dispatch queues with real threads: order and mutual exclusion on serial queues, which
 * queue counts as current, what becomes of exceptions, how long a queue lives, and concurrency on
 * the global queues. Blocks report through counters and latches in the test's own frame, captured
 * by reference, so a test must know its blocks are finished before it returns. Most tests get that
 * from an empty dispatch_sync, which a serial queue runs only after everything submitted earlier;
 * the others poll with WaitFor. PlatformTest then checks that the number of live platform objects
 * is back where it started.
 */
#include "TestSupport.h"

#include "Platform/Dispatch/Dispatch.h"

#include <atomic>
#include <stdexcept>
#include <string>

using KorosPlatformTests::Latch;
using KorosPlatformTests::PlatformTest;

namespace {

class DispatchQueueTest : public PlatformTest {
protected:
    // The usual capture-queue shape: serial, running on the high-priority global queue.
    dispatch_queue_t makeCaptureQueue(const char* label)
    {
        // The caller owns the new reference and has to give it back with dispatch_release.
        dispatch_queue_t queue = dispatch_queue_create(label, nullptr);
        dispatch_set_target_queue(queue, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0));
        return queue;
    }
};

TEST_F(DispatchQueueTest, SerialQueueKeepsOrderAndNeverRunsTwoBlocksAtOnceUnderLoad)
{
    dispatch_queue_t queue = makeCaptureQueue("test.serial");
    // Four threads submit 500 blocks each, so 2000 blocks compete for the one queue.
    constexpr int PerThread = 500;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    // Plain vectors without a lock: the queue itself keeps the blocks from pushing at the same
    // time.
    std::vector<int> seen[4];
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                dispatch_async(queue, [&, t, i] {
                    // A block that starts while another is still between this line and the
                    // decrement reads 2 and counts as an overlap.
                    if (++inside > 1) {
                        ++overlaps;
                    }
                    seen[t].push_back(i);
                    --inside;
                });
            }
        });
    }
    // Joining first guarantees that all blocks are queued before the sync below, which then waits
    // for every one of them. In the other order a late submission could still run while the
    // vectors are read.
    for (auto& submitter : submitters) {
        submitter.join();
    }
    dispatch_sync(queue, [] {});
    EXPECT_EQ(overlaps.load(), 0);
    for (auto& perThread : seen) {
        ASSERT_EQ(perThread.size(), static_cast<std::size_t>(PerThread));
        // Blocks from one thread run in the order that thread submitted them.
        EXPECT_TRUE(std::is_sorted(perThread.begin(), perThread.end()));
    }
    dispatch_release(queue);
}

TEST_F(DispatchQueueTest, BlocksRunOnTheQueueTheyWereSubmittedTo)
{
    dispatch_queue_t queue = makeCaptureQueue("test.current");
    std::atomic<bool> onQueue{false};
    std::atomic<bool> onTarget{false};
    dispatch_sync(queue, [&] {
        // A block sees both its own queue and the target beneath it as current; the test thread,
        // asked afterwards outside a block, does not see the queue as current.
        onQueue = dispatch_queue_is_current(queue);
        onTarget = dispatch_queue_is_current(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0));
    });
    EXPECT_TRUE(onQueue.load());
    EXPECT_TRUE(onTarget.load());
    EXPECT_FALSE(dispatch_queue_is_current(queue));
    EXPECT_STREQ(dispatch_queue_get_label(queue), "test.current");
    dispatch_release(queue);
}

TEST_F(DispatchQueueTest, AnEscapingExceptionIsLoggedAndTheQueueGoesOn)
{
    dispatch_queue_t queue = makeCaptureQueue("test.exceptions");
    std::atomic<bool> laterRan{false};
    // Nobody waits for an async block, so its exception has no caller to reach; it must neither
    // end the worker nor stop the block queued behind it.
    dispatch_async(queue, [] { throw std::runtime_error("block failed"); });
    dispatch_async(queue, [&] { laterRan = true; });
    dispatch_sync(queue, [] {});
    EXPECT_TRUE(laterRan.load());
    dispatch_release(queue);
}

TEST_F(DispatchQueueTest, AHundredEscapingExceptionsAreLoggedAsTheFirstOneAndTheirCount)
{
    // Listens before the first block is queued, so that the line for block 1 cannot be missed.
    KorosPlatformTests::ErrorLog errors;
    dispatch_queue_t queue = makeCaptureQueue("test.throwing");
    std::atomic<int> laterRan{0};
    for (int block = 1; block <= 100; ++block) {
        dispatch_async(queue, [block] { throw std::runtime_error("block " + std::to_string(block) + " failed"); });
    }
    for (int block = 0; block < 10; ++block) {
        dispatch_async(queue, [&] { ++laterRan; });
    }
    dispatch_sync(queue, [] {});
    EXPECT_EQ(laterRan.load(), 10);
    dispatch_release(queue);
    // The count held back is written when the queue goes, at the latest.
    const std::string first = "Exception escaped a block on dispatch queue \"test.throwing\": block 1 failed"
                              " (further ones are counted once a second)";
    int counted = 0;
    std::string last;
    // The 99 exceptions after the first may be spread over several count lines if the blocks take
    // longer than a second, for example 60 and 39. Each poll therefore adds up all lines from
    // zero, and the last line parsed leaves its message in last.
    const bool written = KorosPlatformTests::WaitFor([&] {
        counted = 0;
        for (const std::string& line : errors.lines()) {
            if (const auto count = KorosPlatformTests::ParseExceptionCount(line, "test.throwing")) {
                counted += count->more;
                last = count->last;
            }
        }
        return counted == 99;
    });
    EXPECT_TRUE(written) << "counted " << counted;
    EXPECT_EQ(last, "block 100 failed");
    const auto lines = errors.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], first);
    // However slow the machine, a hundred blocks do not take many seconds.
    EXPECT_LE(lines.size(), 5u) << testing::PrintToString(lines);
}

TEST_F(DispatchQueueTest, SyncFromOneOfTheQueuesOwnBlocksRunsInPlaceInsteadOfDeadlocking)
{
    dispatch_queue_t queue = makeCaptureQueue("test.reentrant");
    bool innerRan = false;
    // The outer block occupies the serial queue, so waiting for a turn would wait for itself; the
    // inner block has to run at once on the same thread.
    dispatch_sync(queue, [&] { dispatch_sync(queue, [&] { innerRan = true; }); });
    EXPECT_TRUE(innerRan);
    dispatch_release(queue);
}

TEST_F(DispatchQueueTest, SyncHandsTheBlocksExceptionToTheCaller)
{
    dispatch_queue_t queue = makeCaptureQueue("test.sync-throw");
    // Unlike an async block, a sync block has a waiting caller, and the exception surfaces there
    // with its type kept.
    EXPECT_THROW(dispatch_sync(queue, [] { NSException::raise(NSGenericException, "x"); }), NSException);
    dispatch_release(queue);
}

TEST_F(DispatchQueueTest, AReleasedQueueStillRunsItsPendingBlocks)
{
    dispatch_queue_t queue = makeCaptureQueue("test.release");
    Latch gate;
    std::atomic<int> ran{0};
    // The closed gate holds the first block, so both are still unfinished when the test drops its
    // reference to the queue.
    dispatch_async(queue, [&] { gate.wait(); ++ran; });
    dispatch_async(queue, [&] { ++ran; });
    dispatch_release(queue); // the pending blocks keep it alive
    gate.open();
    // The queue is no longer the test's to sync on, so the counter tells when both blocks have
    // finished with this frame.
    EXPECT_TRUE(KorosPlatformTests::WaitFor([&] { return ran.load() == 2; }));
}

TEST_F(DispatchQueueTest, TwoSerialQueuesOnOneTargetDoNotOverlap)
{
    dispatch_queue_t target = dispatch_queue_create("test.target", nullptr);
    dispatch_queue_t a = dispatch_queue_create("test.a", nullptr);
    dispatch_queue_t b = dispatch_queue_create("test.b", nullptr);
    dispatch_set_target_queue(a, target);
    dispatch_set_target_queue(b, target);
    // a already leads to target, so accepting this would make the chain a, target, a without end.
    dispatch_set_target_queue(target, a); // a cycle: refused
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    for (int i = 0; i < 300; ++i) {
        // Odd numbers go to a and even ones to b, 150 blocks each; only the common serial target
        // keeps the two queues apart.
        dispatch_async(i % 2 ? a : b, [&] {
            if (++inside > 1) {
                ++overlaps;
            }
            --inside;
        });
    }
    // Each sync waits for its own queue only, so both are needed before the counters are read and
    // leave scope.
    dispatch_sync(a, [] {});
    dispatch_sync(b, [] {});
    EXPECT_EQ(overlaps.load(), 0);
    dispatch_release(a);
    dispatch_release(b);
    dispatch_release(target);
}

TEST_F(DispatchQueueTest, GlobalQueuesAreSharedImmortalsOfEachPriority)
{
    EXPECT_EQ(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0),
              dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0));
    EXPECT_NE(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0),
              dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0));
    // A priority that matches no known value gives the default queue.
    EXPECT_EQ(dispatch_get_global_queue(12345, 0), dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
    Latch bothRunning;
    std::atomic<int> running{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 2; ++i) {
        dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), [&] {
            // Each block waits until the other has started too. On a queue that ran one block at a
            // time, the first would sit in wait() until its timeout and the latch would not open
            // in time.
            if (++running == 2) {
                bothRunning.open();
            }
            bothRunning.wait();
            ++finished;
        });
    }
    EXPECT_TRUE(bothRunning.wait()) << "a global queue must run blocks concurrently";
    // The blocks use this frame's latch: let them leave it first.
    EXPECT_TRUE(KorosPlatformTests::WaitFor([&] { return finished.load() == 2; }));
}

} // namespace
