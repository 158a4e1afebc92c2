/*
 * Drives one capture session through an observer: the constructor ties a SessionObserver to the
 * caller's subscription and has the back end create the session, Start calls run, WaitForStart
 * polls for the reported start, and Stop requests shutdown and waits for the reported stop. The
 * observer's state tells these methods about start, stop and configuration errors. A failed Start
 * has already tried to stop the session when it throws.
 */
#include "recording/CaptureRun.h"

#include "base/CommandFailure.h"

#include <Interfaces/CaptureSessionInitializer.h>
#include <Interfaces/SystemSettings.h>

#include <exception>
#include <optional>

namespace KorosCapture {

namespace {

// Longest single wait in WaitForStart, so the interrupt flag is looked at again about every 20 ms
// even when the observer reports nothing.
constexpr std::chrono::milliseconds POLL{20};
constexpr std::chrono::seconds STOP_TIMEOUT{10};

} // namespace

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
    // An explicit Stop and the failure path of Start both set the flag, so the destructor does not
    // wait up to ten seconds a second time.
    if (!m_stopRequested) {
        Stop(STOP_TIMEOUT);
    }
    // The session's destructor reports a stop not reported yet to the observer, which is still alive.
    m_session.reset();
}

void CaptureRun::Start()
{
    std::optional<std::string> thrown;
    m_runStartUs = m_clock->GetTime();
    try {
        m_session->run(&m_observer);
    } catch (const std::exception& error) {
        thrown = CaptureBackend::FirstLine(error.what());
    } catch (...) {
        thrown = "unknown error";
    }
    // run can return normally although a configuration error was reported to the observer, so both
    // signs of failure are checked.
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

bool CaptureRun::WaitForStart(std::chrono::milliseconds timeout, const InterruptSignal& interrupt) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && !interrupt.Raised()) {
        // The condition also holds after a stop, so a session that ends before it starts returns
        // false at once instead of using up the timeout.
        const SessionObserver::State state = m_observer.WaitFor(
            [](const SessionObserver::State& current) { return current.started || current.stopped; }, POLL);
        if (state.started) {
            return true;
        }
        if (state.stopped) {
            return false;
        }
    }
    return false;
}

bool CaptureRun::Stop(std::chrono::milliseconds timeout)
{
    // Set before shutdown, so the destructor does not repeat a request that threw.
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
