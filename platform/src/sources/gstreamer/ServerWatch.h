#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace KorosPlatform {

// The sound servers whose GStreamer device providers say nothing when their server goes away.
enum class SoundServer { PipeWire, PulseAudio };

// "PipeWire", "PulseAudio".
const char* NameOf(SoundServer server);

// A connection of our own to one sound server, kept only to learn that the server went away. Every
// call but interrupt() comes from the watch thread.
class ServerConnection {
public:
    virtual ~ServerConnection() = default;

    // Connects and waits (bounded) for the server's first answer; false when no server answers.
    virtual bool connect() = 0;
    // Waits at most limit for the connection to end: true once it ended (it is closed then), false
    // when the limit passed or interrupt() was called.
    virtual bool lostWithin(std::chrono::milliseconds limit) = 0;
    // From any thread: the wait in progress, and every later one, returns at once.
    virtual void interrupt() = 0;
};

// Whether this build has the server's client library; without it MakeServerConnection gives null.
bool CanWatch(SoundServer server);
std::unique_ptr<ServerConnection> MakeServerConnection(SoundServer server);

// Follows one server on a thread of its own: a connection is held while the server is there (its loss
// is seen as soon as the server's socket closes), and a new one is tried every ProbeInterval while it
// is not. The first connection tells no change; every later change is told once.
//
// Owns the thread and the connection, which is made on the thread (connect() may take a while).
class ServerWatch {
public:
    static constexpr std::chrono::milliseconds ProbeInterval{500};
    // How long one wait for a loss may last before the thread looks at its own state again.
    static constexpr std::chrono::milliseconds LossWait{1000};

    // Both run on the watch thread. change gets false when the server went away, true when it is
    // there again (or there for the first time, after a first connection failed).
    using ConnectionMaker = std::function<std::unique_ptr<ServerConnection>()>;
    using Change = std::function<void(bool present)>;

    ServerWatch(ConnectionMaker makeConnection, Change change);
    // Returns once the thread ended; no change is told after it.
    ~ServerWatch();

    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    // Whether the server went away (and is not back), waiting up to wait for the watch to see it: a
    // client of the server sees its socket close at the same moment as the watch, and may tell first.
    // From any thread.
    bool wentAway(std::chrono::milliseconds wait);

private:
    void run();
    // True when the watch is stopping (then at once), false after interval.
    bool stopsWithin(std::chrono::milliseconds interval);
    void setGone(bool gone);

    const ConnectionMaker m_makeConnection;
    const Change m_change;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_verdict;
    bool m_stopping = false;
    bool m_gone = false;
    ServerConnection* m_connection = nullptr; // the thread's, while it has one
    std::thread m_thread;
};

} // namespace KorosPlatform
