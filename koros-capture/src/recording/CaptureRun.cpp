/*
 * Takes one capture session through its life: the constructor builds it, Start runs it, AwaitStart
 * waits for its start report and Stop asks for shutdown and waits for the stop report. The session
 * reports to m_observer, and the waits here read that observer's state rather than the session
 * itself. Failures before or during the start leave as CommandFailure, while Stop answers with a
 * bool.
 */
#include "recording/CaptureRun.h"

#include "base/CommandFailure.h"

#include <Interfaces/CaptureSessionInitializer.h>
#include <Interfaces/SystemSettings.h>

#include <exception>
#include <optional>

namespace KorosCapture {

namespace {

constexpr std::chrono::milliseconds POLL{20};
constexpr std::chrono::seconds STOP_TIMEOUT{10};

// Whole seconds print as seconds, the rest as milliseconds: 2000 gives "2 s", 1500 gives "1500
// ms".
std::string DescribeTimeout(std::chrono::milliseconds timeout)
{
    return timeout.count() % 1000 == 0 ? std::to_string(timeout.count() / 1000) + " s"
                                       : std::to_string(timeout.count()) + " ms";
}

} // namespace

// The observer's initializer dereferences m_clock, so the clock must not be null and must stay
// declared before m_observer.
CaptureRun::CaptureRun(const CaptureBackend& backend, std::vector<Unit> units,
                       std::shared_ptr<const Pellix::Time::IChronometer> clock, StreamSubscription& subscription)
    : m_units(std::move(units))
    , m_clock(std::move(clock))
    , m_observer([&subscription](const SessionObserver::AudioProvider& audio,
                                 const SessionObserver::VideoProvider& video) { subscription.Subscribe(audio, video); },
                 *m_clock)
{
    const Koros::CaptureSessionInitializer initializer{m_units, Koros::SystemSettings(), m_clock};
    m_session = backend.CreateSession(initializer);
}

CaptureRun::~CaptureRun()
{
    // Stop sets the flag even when it fails or times out, so the destructor does not ask and wait
    // a second time.
    if (!m_stopRequested) {
        Stop(STOP_TIMEOUT);
    }
    // The session's destructor reports a stop not reported yet to the observer, which is still alive.
    m_session.reset();
}

void CaptureRun::Start()
{
    // Kept as text so that a throwing run and a reported configuration error share the one Stop
    // below before either is raised.
    std::optional<std::string> thrown;
    m_runStartUs = m_clock->GetTime();
    try {
        m_session->run(&m_observer);
    } catch (const std::exception& error) {
        thrown = CaptureBackend::FirstLine(error.what());
    } catch (...) {
        thrown = "unknown error";
    }
    if (!thrown && m_observer.Current().configurationErrors == 0) {
        return;
    }
    Stop(STOP_TIMEOUT);
    if (thrown) {
        throw CommandFailure("the capture session failed to start: " + *thrown + "; nothing was recorded");
    }
    throw CommandFailure("session configuration error: the back end could not add or configure the chosen "
                         "devices and settings; nothing was recorded");
}

void CaptureRun::AwaitStart(std::chrono::milliseconds timeout, const InterruptSignal& interrupt,
                            const BackEndErrorLog& errors, const std::string& consequence) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Waiting in slices of POLL lets an interrupt be noticed within about 20 ms instead of after
    // the whole timeout.
    while (std::chrono::steady_clock::now() < deadline && !interrupt.Raised()) {
        const SessionObserver::State state = m_observer.WaitFor(
            [](const SessionObserver::State& current) {
                return current.started || current.runtimeErrors > 0 || current.stopped;
            },
            POLL);
        // Tested first, so a session that started and then failed still counts as started here.
        if (state.started) {
            return;
        }
        if (state.runtimeErrors > 0 || state.stopped) {
            const std::optional<std::string> reason = errors.FirstError();
            if (state.runtimeErrors > 0) {
                throw CommandFailure("the capture session failed to start: " +
                                     reason.value_or("the back end reported a runtime error") + consequence);
            }
            throw CommandFailure("the capture session stopped before it started" + (reason ? ": " + *reason : "") +
                                 consequence);
        }
    }
    // An interrupt that coincides with the deadline is reported as the interrupt, not as a
    // timeout.
    if (interrupt.Raised()) {
        throw CommandFailure("interrupted before the capture session started" + consequence);
    }
    throw CommandFailure("the capture session did not start within " + DescribeTimeout(timeout) + consequence);
}

bool CaptureRun::Stop(std::chrono::milliseconds timeout)
{
    m_stopRequested = true;
    try {
        m_session->shutdown();
    } catch (const std::exception&) {
        // The stop is then reported when the session is released.
        return false;
    }
    return m_observer.WaitFor([](const SessionObserver::State& state) { return state.stopped; }, timeout).stopped;
}

} // namespace KorosCapture
