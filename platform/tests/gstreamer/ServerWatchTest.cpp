#include "sources/gstreamer/ServerWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using KorosPlatform::ServerConnection;
using KorosPlatform::ServerWatch;
using namespace std::chrono_literals;

// A server the test controls. connect() answers from a script (then "no server"); lostWithin()
// ignores its limit and returns only when the test drops the connection or interrupt() is called,
// so a watch that forgot to interrupt would hang its destructor.
class ScriptedServer {
public:
    class Connection final : public ServerConnection {
    public:
        explicit Connection(ScriptedServer& server) : m_server(server) {}

        bool connect() override
        {
            std::lock_guard lock(m_server.m_mutex);
            ++m_server.m_connects;
            m_server.m_changed.notify_all();
            if (m_server.m_answers.empty()) {
                return false;
            }
            const bool answer = m_server.m_answers.front();
            m_server.m_answers.pop_front();
            m_server.m_connected = answer;
            return answer;
        }

        bool lostWithin(std::chrono::milliseconds) override
        {
            std::unique_lock lock(m_server.m_mutex);
            m_server.m_waitingForLoss = true;
            m_server.m_changed.notify_all();
            m_server.m_changed.wait(lock, [&] { return !m_server.m_connected || m_server.m_interrupted; });
            return !m_server.m_connected;
        }

        void interrupt() override
        {
            std::lock_guard lock(m_server.m_mutex);
            m_server.m_interrupted = true;
            m_server.m_changed.notify_all();
        }

    private:
        ScriptedServer& m_server;
    };

    void answer(std::initializer_list<bool> answers)
    {
        std::lock_guard lock(m_mutex);
        m_answers.insert(m_answers.end(), answers);
    }

    void dropConnection()
    {
        std::lock_guard lock(m_mutex);
        m_connected = false;
        m_changed.notify_all();
    }

    int connects()
    {
        std::lock_guard lock(m_mutex);
        return m_connects;
    }

    // Until the watch's thread is in its wait for a loss.
    void waitUntilWaitingForLoss()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waitingForLoss; });
    }

    // Until the watch has tried to connect count times in all.
    void waitForConnects(int count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_connects >= count; });
    }

    ServerWatch::ConnectionMaker maker()
    {
        return [this] { return std::make_unique<Connection>(*this); };
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<bool> m_answers;
    bool m_connected = false;
    bool m_interrupted = false;
    bool m_waitingForLoss = false;
    int m_connects = 0;
};

// What the watch told, in order, from its thread.
class Changes {
public:
    ServerWatch::Change recorder()
    {
        return [this](bool present) {
            std::lock_guard lock(m_mutex);
            m_told.push_back(present);
            m_changed.notify_all();
        };
    }

    bool waitForCount(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_told.size() >= count; });
    }

    std::vector<bool> told()
    {
        std::lock_guard lock(m_mutex);
        return m_told;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<bool> m_told;
};

TEST(ServerWatchTest, TellsEachLossAndReturnOnceAndNotTheFirstConnection)
{
    ScriptedServer server;
    Changes changes;
    // There at the start; gone; two probes find nothing, the third finds it again; gone again.
    server.answer({true});
    ServerWatch watch(server.maker(), changes.recorder());
    server.waitForConnects(1);
    EXPECT_FALSE(watch.wentAway(0ms));

    server.answer({false, false, true});
    server.dropConnection();
    ASSERT_TRUE(changes.waitForCount(1));
    EXPECT_TRUE(watch.wentAway(0ms));
    ASSERT_TRUE(changes.waitForCount(2));
    EXPECT_FALSE(watch.wentAway(0ms));
    EXPECT_EQ(server.connects(), 4);

    server.dropConnection();
    ASSERT_TRUE(changes.waitForCount(3));
    EXPECT_EQ(changes.told(), (std::vector<bool>{false, true, false}));
}

TEST(ServerWatchTest, AServerAbsentAtTheStartIsToldWhenItComes)
{
    ScriptedServer server;
    Changes changes;
    server.answer({false, true});
    ServerWatch watch(server.maker(), changes.recorder());
    ASSERT_TRUE(changes.waitForCount(1));
    EXPECT_EQ(changes.told(), std::vector<bool>{true});
    // Absent is not "went away": the devices of a server never seen are not said to be lost.
    EXPECT_FALSE(watch.wentAway(0ms));
}

// A pipeline's element may see the server go before the watch does: wentAway waits for the verdict.
TEST(ServerWatchTest, WentAwayWaitsForTheWatchToSeeTheLoss)
{
    ScriptedServer server;
    Changes changes;
    server.answer({true});
    ServerWatch watch(server.maker(), changes.recorder());
    server.waitForConnects(1);
    // The loss comes 50 ms into the wait: a wentAway that did not wait would say no.
    std::thread dropper([&] {
        std::this_thread::sleep_for(50ms);
        server.dropConnection();
    });
    EXPECT_TRUE(watch.wentAway(10s));
    dropper.join();
}

// The destructor returns only if it interrupts the thread's wait for a loss (the scripted one never ends
// by itself), and only if the thread, probing for an absent server, looks at its stop.
TEST(ServerWatchTest, StopsWhileConnectedAndWhileProbing)
{
    ScriptedServer present;
    Changes presentChanges;
    present.answer({true});
    {
        ServerWatch watch(present.maker(), presentChanges.recorder());
        present.waitUntilWaitingForLoss();
    }
    ScriptedServer absent;
    Changes absentChanges;
    {
        ServerWatch watch(absent.maker(), absentChanges.recorder());
        absent.waitForConnects(1);
    }
    EXPECT_TRUE(presentChanges.told().empty());
    EXPECT_TRUE(absentChanges.told().empty());
}

} // namespace
