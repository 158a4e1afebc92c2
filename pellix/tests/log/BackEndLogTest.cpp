/*
 * Checks that glog lines, logged by this program or by a back end library, reach the sink set
 * through BackEndLog and stay off stderr and out of glog's files. Sink and level are shared by the
 * whole process, so a test sets them before it logs, then compares what a recording sink or the
 * captured stderr received. The last test uses three threads to check that replacing a sink waits
 * for a delivery in progress.
 */
#include <Interfaces/BackEndLibrary.h>
#include <Interfaces/BackEndLog.h>
#include <Interfaces/CaptureRegistry.h>

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Each test runs in a process of its own in which nothing initialised glog, as in a host that does not
// use it.
namespace {

using namespace Koros;
using BackEndLog::Record;
using BackEndLog::Severity;

// Owns copies of the text, so it stays valid after the sink call that received the Record has
// returned.
struct Line {
    Severity severity;
    std::string file;
    int line;
    std::string message;
};

class Lines {
public:
    BackEndLog::Sink Sink()
    {
        // The sink keeps a plain pointer to this object, so the object must outlive every call of
        // the sink. The mutex allows lines to arrive from several threads.
        return [this](const Record& record) {
            const std::lock_guard lock(m_mutex);
            m_lines.push_back({record.severity, std::string(record.file), record.line, std::string(record.message)});
        };
    }

    std::vector<std::string> Messages() const
    {
        const std::lock_guard lock(m_mutex);
        std::vector<std::string> messages;
        for (const Line& line : m_lines) {
            messages.push_back(line.message);
        }
        return messages;
    }

    std::vector<Line> All() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

TEST(BackEndLogTest, ABackEndsLinesReachTheSinkAndNeitherStderrNorFiles)
{
    const std::filesystem::path logFolder = std::filesystem::path(testing::TempDir()) / "koros-glog-files";
    // Files left by an earlier run would make the is_empty check below fail.
    std::filesystem::remove_all(logFolder);
    std::filesystem::create_directories(logFolder);
    FLAGS_log_dir = logFolder.string();
    Lines lines;
    testing::internal::CaptureStderr();
    BackEndLog::SetSink(lines.Sink());
    {
        // The library handle and the registry are gone at the end of this block, so the ERROR line
        // after it tests logging once the host has let go of both.
        const BackEndLibrary library = BackEndLibrary::Named("pellix_logging_backend");
        CaptureRegistry registry;
        library.RegisterInto(registry);
    }
    LOG(ERROR) << "after the back end";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(std::filesystem::is_empty(logFolder));

    const std::vector<Line> received = lines.All();
    ASSERT_EQ(received.size(), 2U); // the INFO line is below the default level
    EXPECT_EQ(received[0].severity, Severity::Warning);
    EXPECT_EQ(received[0].file, "LoggingBackEnd.cpp");
    EXPECT_GT(received[0].line, 0);
    EXPECT_EQ(received[0].message, "no camera found");
    EXPECT_EQ(received[1].severity, Severity::Error);
    EXPECT_EQ(received[1].message, "after the back end");
}

TEST(BackEndLogTest, TheLevelDropsWhatIsBelowIt)
{
    struct Case {
        Severity level;
        std::vector<std::string> delivered;
    };
    const std::vector<Case> cases = {
        {Severity::Info, {"info", "warning", "error"}},
        {Severity::Warning, {"warning", "error"}},
        {Severity::Error, {"error"}},
    };
    for (const Case& c : cases) {
        Lines lines;
        BackEndLog::SetSink(lines.Sink());
        BackEndLog::SetLevel(c.level);
        EXPECT_EQ(BackEndLog::GetLevel(), c.level);
        LOG(INFO) << "info";
        LOG(WARNING) << "warning";
        LOG(ERROR) << "error";
        // Detaches the sink before this round's lines object is destroyed.
        BackEndLog::SetSink({});
        EXPECT_EQ(lines.Messages(), c.delivered) << "level " << static_cast<int>(c.level);
    }
}

TEST(BackEndLogTest, WithoutASinkNothingIsWrittenAnywhere)
{
    testing::internal::CaptureStderr();
    // At this level an ERROR line passes the filter, so only the missing sink can explain the
    // silence.
    BackEndLog::SetLevel(Severity::Info);
    LOG(ERROR) << "dropped";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(BackEndLogTest, TheStderrSinkWritesSeverityFileLineAndMessage)
{
    BackEndLog::SetSink(BackEndLog::StderrSink());
    testing::internal::CaptureStderr();
    // The LOG statement must stay on the very next line, or the expected number is wrong.
    const int line = __LINE__ + 1;
    LOG(WARNING) << "on stderr";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "W BackEndLogTest.cpp:" + std::to_string(line) + "] on stderr\n");
}

// A host destroys what its sink refers to right after replacing it: SetSink must not return while the
// old sink is still running on another thread.
TEST(BackEndLogTest, ReplacingTheSinkWaitsForTheLineItIsDelivering)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    bool replaced = false;
    BackEndLog::SetSink([&](const Record&) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up the mutex, so the main thread can go on while this delivery is held
        // open. The time limit ends a failing test instead of hanging it.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    });
    std::thread logger([] { LOG(WARNING) << "slow"; });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    std::thread replacer([&] {
        BackEndLog::SetSink({});
        const std::lock_guard replacedLock(mutex);
        replaced = true;
        changed.notify_all();
    });
    // This wait is meant to time out. It frees the mutex meanwhile, so a SetSink that returned
    // early would let the replacer set its flag and fail the check.
    EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return replaced; }))
        << "SetSink returned while the previous sink was running";
    released = true;
    changed.notify_all();
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return replaced; }));
    // If the wait above timed out, the replacer still needs the mutex, and joining it with the
    // lock held would deadlock.
    lock.unlock();
    logger.join();
    replacer.join();
}

} // namespace
