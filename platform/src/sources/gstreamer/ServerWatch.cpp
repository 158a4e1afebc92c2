/*
 * Picks the sound servers this build can watch and runs the thread that follows one of them. The
 * thread waits for a loss while the server is there and probes for its return while it is not; at
 * a change it first updates m_gone, which wentAway() waits on, and then calls m_change. m_mutex
 * guards the flags and the borrowed connection pointer through which the destructor cuts a wait
 * short.
 */
#include "ServerWatch.h"

namespace KorosPlatform {

#ifdef KOROS_WATCH_PIPEWIRE
std::unique_ptr<ServerConnection> MakePipeWireConnection();
#endif
#ifdef KOROS_WATCH_PULSEAUDIO
std::unique_ptr<ServerConnection> MakePulseAudioConnection();
#endif

const char* NameOf(SoundServer server)
{
    return server == SoundServer::PipeWire ? "PipeWire" : "PulseAudio";
}

bool CanWatch(SoundServer server)
{
#ifdef KOROS_WATCH_PIPEWIRE
    if (server == SoundServer::PipeWire) {
        return true;
    }
#endif
#ifdef KOROS_WATCH_PULSEAUDIO
    if (server == SoundServer::PulseAudio) {
        return true;
    }
#endif
    (void)server;
    return false;
}

std::unique_ptr<ServerConnection> MakeServerConnection(SoundServer server)
{
    switch (server) {
    case SoundServer::PipeWire:
#ifdef KOROS_WATCH_PIPEWIRE
        return MakePipeWireConnection();
#else
        return nullptr;
#endif
    case SoundServer::PulseAudio:
#ifdef KOROS_WATCH_PULSEAUDIO
        return MakePulseAudioConnection();
#else
        return nullptr;
#endif
    }
    return nullptr;
}

ServerWatch::ServerWatch(ConnectionMaker makeConnection, Change change)
    : m_makeConnection(std::move(makeConnection)), m_change(std::move(change))
{
    m_thread = std::thread([this] { run(); });
}

ServerWatch::~ServerWatch()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        if (m_connection) {
            m_connection->interrupt();
        }
    }
    m_wake.notify_all();
    m_verdict.notify_all();
    m_thread.join();
}

bool ServerWatch::wentAway(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    // A stop also ends the wait, but the answer is still m_gone: a watch stopped while its server
    // is there gives false.
    return m_verdict.wait_for(lock, wait, [this] { return m_gone || m_stopping; }) && m_gone;
}

bool ServerWatch::stopsWithin(std::chrono::milliseconds interval)
{
    std::unique_lock lock(m_mutex);
    return m_wake.wait_for(lock, interval, [this] { return m_stopping; });
}

void ServerWatch::setGone(bool gone)
{
    {
        std::lock_guard lock(m_mutex);
        m_gone = gone;
    }
    m_verdict.notify_all();
}

// Runs on the watch thread.
void ServerWatch::run()
{
    std::unique_ptr<ServerConnection> connection = m_makeConnection();
    {
        std::lock_guard lock(m_mutex);
        // A stop that came while the connection was being made found no pointer to interrupt, so
        // the flag is checked under the same lock that publishes the pointer.
        if (m_stopping || !connection) {
            return;
        }
        m_connection = connection.get();
    }
    bool present = connection->connect();
    while (!stopsWithin(std::chrono::milliseconds(0))) {
        if (present) {
            if (connection->lostWithin(LossWait)) {
                present = false;
                setGone(true);
                m_change(false);
            }
        } else if (!stopsWithin(ProbeInterval) && connection->connect()) {
            present = true;
            setGone(false);
            m_change(true);
        }
    }
    // Cleared under the lock before the connection is destroyed, so the destructor cannot
    // interrupt a dead object.
    std::lock_guard lock(m_mutex);
    m_connection = nullptr;
}

} // namespace KorosPlatform
