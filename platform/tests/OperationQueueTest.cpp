/*
 * Tests how an operation queue schedules blocks, waits for them, survives their exceptions and
 * shuts down. Blocks run on other threads and report back through atomics and latches, or through
 * plain data once the queue is drained. Each test starts with a queue at its default concurrency;
 * those that depend on order or on a single slot set the limit to one first.
 */
#include "TestSupport.h"

#include <atomic>

using KorosPlatformTests::Latch;
using KorosPlatformTests::PlatformTest;
using KorosPlatformTests::WaitFor;

namespace {

class OperationQueueTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        m_queue = NSRef<NSOperationQueue>::adopt(NSOperationQueue::alloc()->init());
    }
    void TearDown() override
    {
        m_queue = nullptr;
        PlatformTest::TearDown();
    }

    NSRef<NSOperationQueue> m_queue;
};

TEST_F(OperationQueueTest, CurrentQueueIsTheRunningQueueInsideAndNilOutside)
{
    // The test's own thread is not running an operation, so there is no current queue.
    EXPECT_EQ(NSOperationQueue::currentQueue(), nullptr);
    std::atomic<NSOperationQueue*> inside{nullptr};
    m_queue->addOperationWithBlock([&] { inside = NSOperationQueue::currentQueue(); });
    m_queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(inside.load(), m_queue.get());
    std::atomic<bool> plainThreadSawNil{false};
    std::thread([&] { plainThreadSawNil = NSOperationQueue::currentQueue() == nullptr; }).join();
    EXPECT_TRUE(plainThreadSawNil.load());
}

TEST_F(OperationQueueTest, DefaultQueueRunsOperationsConcurrently)
{
    Latch bothRunning;
    std::atomic<int> running{0};
    for (int i = 0; i < 2; ++i) {
        m_queue->addOperationWithBlock([&] {
            // Neither block can finish until both have started, so a queue that ran them one after
            // the other would leave the first waiting for the second.
            if (++running == 2) {
                bothRunning.open();
            }
            bothRunning.wait();
        });
    }
    EXPECT_TRUE(bothRunning.wait());
    m_queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(m_queue->maxConcurrentOperationCount(), NSOperationQueue::NSOperationQueueDefaultMaxConcurrentOperationCount);
}

TEST_F(OperationQueueTest, MaxConcurrencyOneRunsInOrderOneAtATime)
{
    m_queue->setMaxConcurrentOperationCount(1);
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    for (int i = 0; i < 200; ++i) {
        m_queue->addOperationWithBlock([&, i] {
            if (++inside > 1) {
                ++overlaps;
            }
            // The vector has no lock: it relies on the limit of one to keep the blocks apart,
            // while the inside counter records an overlap if that fails.
            order.push_back(i);
            --inside;
        });
    }
    m_queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(m_queue->operationCount(), 0);
}

TEST_F(OperationQueueTest, WaitingFromOneOfItsOwnOperationsWaitsForTheOthersOnly)
{
    m_queue->setMaxConcurrentOperationCount(1);
    std::atomic<bool> otherRan{false};
    std::atomic<bool> waitReturnedAfterOther{false};
    Latch done;
    m_queue->addOperationWithBlock([&] {
        m_queue->addOperationWithBlock([&] { otherRan = true; });
        // The calling operation occupies the only slot and cannot finish before this returns. The
        // wait therefore has to leave out its caller and still let the inner block run.
        m_queue->waitUntilAllOperationsAreFinished();
        waitReturnedAfterOther = otherRan.load();
        done.open();
    });
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(waitReturnedAfterOther.load());
}

TEST_F(OperationQueueTest, AnEscapingExceptionIsLoggedAndTheQueueGoesOn)
{
    m_queue->setMaxConcurrentOperationCount(1);
    std::atomic<bool> laterRan{false};
    // One block throws a standard exception and the next a platform one. Neither may escape the
    // queue or stop the block after them.
    m_queue->addOperationWithBlock([] { throw std::runtime_error("operation failed"); });
    m_queue->addOperationWithBlock([] { NSException::raise(NSGenericException, "platform failure"); });
    m_queue->addOperationWithBlock([&] { laterRan = true; });
    m_queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(laterRan.load());
}

TEST_F(OperationQueueTest, DestructionWaitsForTheRunningOperation)
{
    Latch started;
    std::atomic<bool> finished{false};
    m_queue->addOperationWithBlock([&] {
        started.open();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
    });
    // Makes sure the block is already running when the queue is dropped, so destruction has
    // something to wait for.
    ASSERT_TRUE(started.wait());
    m_queue = nullptr;
    EXPECT_TRUE(finished.load());
}

TEST_F(OperationQueueTest, AQueueReleasedFromItsOwnOperationDoesNotDeadlock)
{
    Latch done;
    // detach() leaves the fixture without a queue, so the operation gives up the reference that
    // the fixture held.
    NSOperationQueue* queue = m_queue.detach();
    queue->addOperationWithBlock([queue, &done] {
        // If destruction starts here, waiting for the running operation would mean waiting for
        // itself, and done would never open.
        queue->release();
        done.open();
    });
    EXPECT_TRUE(done.wait());
}

} // namespace
