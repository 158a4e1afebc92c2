/*
 * Drives an EscapedExceptionLog directly, with no queue or second thread, on a clock that moves
 * only when a test says so. A test plays a series of blocks through run(), which either records an
 * exception or lets the log write a count that is due, and then compares the captured ERROR lines
 * with the exact text expected. Destroying the log stands for the queue going away and writes
 * whatever count is still held back.
 */
#include "TestSupport.h"

#include "Dispatch/EscapedExceptionLog.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using KorosPlatform::EscapedExceptionLog;
using KorosPlatformTests::ErrorLog;

namespace {

using namespace std::chrono_literals;

// The clock the log under test reads; only the test's thread moves it.
EscapedExceptionLog::Clock::time_point g_now;

// Handed to the log as a plain function pointer, which can carry no state, hence the global time.
EscapedExceptionLog::Clock::time_point FakeNow()
{
    return g_now;
}

class EscapedExceptionLogTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Set anew for each test, since the global would otherwise keep the time the previous test
        // left.
        g_now = EscapedExceptionLog::Clock::time_point{} + 1h;
        m_log = std::make_unique<EscapedExceptionLog>(&FakeNow);
        m_log->setLabel("test.capture.queue");
    }

    // Blocks of the queue, one every `step`: raising "failure <n>" when `raises`, returning otherwise.
    void run(int blocks, std::chrono::milliseconds step, bool raises)
    {
        for (int block = 0; block < blocks; ++block) {
            if (raises) {
                // The number runs on across calls of run(), so messages stay unique within a test.
                m_log->record("failure " + std::to_string(++m_raised));
            } else {
                m_log->reportIfDue();
            }
            // The clock moves after the block, so a run also leaves its last step elapsed: two
            // blocks at 100 ms end at 200 ms.
            g_now += step;
        }
    }

    static std::string first(const std::string& what)
    {
        return "Exception escaped a block on dispatch queue \"test.capture.queue\": " + what +
               " (further ones are counted once a second)";
    }

    // The caller passes the number with its noun, "1 more exception" or "99 more exceptions", so
    // the singular is checked as well.
    static std::string count(const std::string& more, const std::string& seconds, const std::string& last)
    {
        return more + " escaped blocks on dispatch queue \"test.capture.queue\" in " + seconds + " s; the last: " + last;
    }

    // Declared before the log and so destroyed after it: lines the log writes from its destructor
    // are still caught.
    ErrorLog m_errors;
    std::unique_ptr<EscapedExceptionLog> m_log;
    int m_raised = 0;
};

TEST_F(EscapedExceptionLogTest, AHundredExceptionsGiveTheFirstInFullAndThenTheirCountOnceTheSecondIsOver)
{
    // The failures fall at 0 to 495 ms, all inside the first second; the quiet blocks then start
    // at 500 ms, and the one at 1000 ms writes the count.
    run(100, 5ms, true);
    EXPECT_EQ(m_errors.lines(), std::vector<std::string>{first("failure 1")});
    // The thrower stopped; the blocks that follow write the count once its second is over, and only once.
    run(200, 5ms, false);
    EXPECT_EQ(m_errors.lines(), (std::vector<std::string>{first("failure 1"),
                                                           count("99 more exceptions", "1.0", "failure 100")}));
    m_log.reset();
    EXPECT_EQ(m_errors.lines().size(), 2u);
}

TEST_F(EscapedExceptionLogTest, ExceptionsThatKeepComingAreCountedOnceASecond)
{
    // Failure 101 comes at 1000 ms and first closes the second before it, so that line ends with
    // failure 100 and 101 opens the next count. The final 50 start at 3000 ms, and the log goes at
    // 3500 ms, giving 0.5 s.
    run(350, 10ms, true);
    m_log.reset();
    EXPECT_EQ(m_errors.lines(), (std::vector<std::string>{first("failure 1"),
                                                           count("99 more exceptions", "1.0", "failure 100"),
                                                           count("100 more exceptions", "1.0", "failure 200"),
                                                           count("100 more exceptions", "1.0", "failure 300"),
                                                           count("50 more exceptions", "0.5", "failure 350")}));
}

TEST_F(EscapedExceptionLogTest, TheCountHeldBackIsWrittenWhenTheQueueGoes)
{
    run(2, 100ms, true);
    EXPECT_EQ(m_errors.lines().size(), 1u);
    m_log.reset();
    EXPECT_EQ(m_errors.lines(),
              (std::vector<std::string>{first("failure 1"), count("1 more exception", "0.2", "failure 2")}));
}

TEST_F(EscapedExceptionLogTest, AQuietSecondEndsTheBurstSoTheNextExceptionIsWrittenInFull)
{
    // Failure 1 is at 0 ms and failure 2 at 1500 ms, more than a second later with nothing counted
    // between, so it is written in full. Failure 3 at 2100 ms is only 600 ms into that new burst
    // and is held back.
    run(1, 1500ms, true);
    run(1, 600ms, true);
    // Within the second that the second burst began: counted, and written once that second is over.
    run(1, 600ms, true);
    EXPECT_EQ(m_errors.lines().size(), 2u);
    // A returning block at 2700 ms finds the second over; the count gives the real span since 1500
    // ms, 1.2 s, not a rounded second.
    run(1, 0ms, false);
    EXPECT_EQ(m_errors.lines(), (std::vector<std::string>{first("failure 1"), first("failure 2"),
                                                           count("1 more exception", "1.2", "failure 3")}));
    m_log.reset();
    EXPECT_EQ(m_errors.lines().size(), 3u) << "nothing was held back";
}

} // namespace
