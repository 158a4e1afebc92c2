#include "sources/gstreamer/ServerWatch.h"

#include <pipewire/pipewire.h>

#include <atomic>
#include <cerrno>

// PipeWire's method calls are macros built on GNU statement expressions that compare mixed signs; clang
// warns where they expand, in this file.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#pragma clang diagnostic ignored "-Wsign-compare"
#endif

namespace KorosPlatform {

namespace {

constexpr std::chrono::milliseconds AnswerLimit{1000};

// One pw_loop of our own, iterated only by the watch thread; the server is the one the PipeWire
// provider reaches (PIPEWIRE_REMOTE, else pipewire-0 in PIPEWIRE_RUNTIME_DIR or XDG_RUNTIME_DIR).
class PipeWireConnection final : public ServerConnection {
public:
    PipeWireConnection()
    {
        static const bool initialized = [] {
            pw_init(nullptr, nullptr);
            return true;
        }();
        (void)initialized;
        m_loop = pw_loop_new(nullptr);
        if (m_loop) {
            m_wakeup = pw_loop_add_event(m_loop, [](void*, uint64_t) {}, nullptr);
            m_context = pw_context_new(m_loop, nullptr, 0);
        }
    }

    ~PipeWireConnection() override
    {
        close();
        if (m_context) {
            pw_context_destroy(m_context);
        }
        if (m_loop) {
            if (m_wakeup) {
                pw_loop_destroy_source(m_loop, m_wakeup);
            }
            pw_loop_destroy(m_loop);
        }
    }

    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    bool connect() override
    {
        if (!m_context || !m_wakeup || m_interrupted) {
            return false;
        }
        m_core = pw_context_connect(m_context, pw_properties_new(PW_KEY_APP_NAME, "koros server watch", nullptr), 0);
        if (!m_core) {
            return false;
        }
        m_lost = false;
        m_answered = false;
        spa_zero(m_listener);
        pw_core_add_listener(m_core, &m_listener, &events(), this);
        // A socket that accepts is not yet a server that answers: wait for the reply to a sync.
        m_syncSeq = pw_core_sync(m_core, PW_ID_CORE, 0);
        iterateUntil([this] { return m_answered || m_lost; }, AnswerLimit);
        if (m_answered && !m_lost) {
            return true;
        }
        close();
        return false;
    }

    bool lostWithin(std::chrono::milliseconds limit) override
    {
        if (!m_core) {
            return true;
        }
        iterateUntil([this] { return m_lost; }, limit);
        if (!m_lost) {
            return false;
        }
        close();
        return true;
    }

    void interrupt() override
    {
        m_interrupted = true;
        if (m_wakeup) {
            pw_loop_signal_event(m_loop, m_wakeup);
        }
    }

private:
    template <typename Condition>
    void iterateUntil(Condition done, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        pw_loop_enter(m_loop);
        while (!done() && !m_interrupted) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pw_loop_iterate(m_loop, static_cast<int>(left.count()));
        }
        pw_loop_leave(m_loop);
    }

    void close()
    {
        if (m_core) {
            spa_hook_remove(&m_listener);
            pw_core_disconnect(m_core);
            m_core = nullptr;
        }
    }

    // On the watch thread, inside pw_loop_iterate.
    static void done(void* self, uint32_t id, int seq)
    {
        auto* connection = static_cast<PipeWireConnection*>(self);
        if (id == PW_ID_CORE && seq == connection->m_syncSeq) {
            connection->m_answered = true;
        }
    }

    static void error(void* self, uint32_t id, int /*seq*/, int res, const char* /*message*/)
    {
        // The core's -EPIPE is the socket closing: the server went away.
        if (id == PW_ID_CORE && res == -EPIPE) {
            static_cast<PipeWireConnection*>(self)->m_lost = true;
        }
    }

    static const pw_core_events& events()
    {
        static const pw_core_events table = [] {
            pw_core_events events{};
            events.version = PW_VERSION_CORE_EVENTS;
            events.done = &done;
            events.error = &error;
            return events;
        }();
        return table;
    }

    pw_loop* m_loop = nullptr;
    spa_source* m_wakeup = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    spa_hook m_listener{};
    int m_syncSeq = 0;
    bool m_answered = false;
    bool m_lost = false;
    std::atomic<bool> m_interrupted{false};
};

} // namespace

std::unique_ptr<ServerConnection> MakePipeWireConnection()
{
    return std::make_unique<PipeWireConnection>();
}

} // namespace KorosPlatform
