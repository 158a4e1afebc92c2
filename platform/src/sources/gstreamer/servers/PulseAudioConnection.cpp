/*
 * Watches a PulseAudio server by holding one client context open and noticing when it stops being
 * good. The watch thread calls connect() and then lostWithin(); both pump the mainloop through
 * iterateUntil(), which ends on its condition, its time limit, a loop error or interrupt(). A
 * failed connect or a detected loss closes the context, so the next connect() starts afresh on the
 * same mainloop.
 */
#include "sources/gstreamer/ServerWatch.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <atomic>

namespace KorosPlatform {

namespace {

constexpr std::chrono::milliseconds AnswerLimit{1000};

// One pa_mainloop of our own, iterated only by the watch thread; the server is the one the Pulse
// provider reaches (libpulse's default: PULSE_SERVER, client.conf, else the runtime folder's socket).
// Never starts a server.
class PulseAudioConnection final : public ServerConnection {
public:
    PulseAudioConnection() : m_loop(pa_mainloop_new()) {}

    ~PulseAudioConnection() override
    {
        // The context goes first, since it still uses the mainloop's API.
        close();
        if (m_loop) {
            pa_mainloop_free(m_loop);
        }
    }

    PulseAudioConnection(const PulseAudioConnection&) = delete;
    PulseAudioConnection& operator=(const PulseAudioConnection&) = delete;

    bool connect() override
    {
        if (!m_loop || m_interrupted) {
            return false;
        }
        // A context that failed cannot connect again: each try has a new one.
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "koros server watch");
        if (!m_context || pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            close();
            return false;
        }
        iterateUntil([this] { return state() == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state()); }, AnswerLimit);
        if (state() == PA_CONTEXT_READY) {
            return true;
        }
        close();
        return false;
    }

    // True at once when no context is open, because state() then reports a failed one. False means
    // the limit ran out, or the wait was cut short, with the context still good.
    bool lostWithin(std::chrono::milliseconds limit) override
    {
        iterateUntil([this] { return !PA_CONTEXT_IS_GOOD(state()); }, limit);
        if (PA_CONTEXT_IS_GOOD(state())) {
            return false;
        }
        close();
        return true;
    }

    void interrupt() override
    {
        // Set before the wakeup, so the poll that returns finds the flag. Nothing clears it: later
        // connects fail at once.
        m_interrupted = true;
        if (m_loop) {
            pa_mainloop_wakeup(m_loop);
        }
    }

private:
    pa_context_state_t state() const { return m_context ? pa_context_get_state(m_context) : PA_CONTEXT_FAILED; }

    template <typename Condition>
    void iterateUntil(Condition done, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && !m_interrupted) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            // The timeout is an int of microseconds, so a limit must stay below about 2147
            // seconds.
            if (left.count() <= 0 || pa_mainloop_prepare(m_loop, static_cast<int>(left.count())) < 0
                || pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0) {
                break;
            }
        }
    }

    void close()
    {
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
    }

    pa_mainloop* m_loop;
    pa_context* m_context = nullptr;
    std::atomic<bool> m_interrupted{false};
};

} // namespace

std::unique_ptr<ServerConnection> MakePulseAudioConnection()
{
    return std::make_unique<PulseAudioConnection>();
}

} // namespace KorosPlatform
