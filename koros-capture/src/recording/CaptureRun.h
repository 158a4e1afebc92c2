#pragma once

#include "backend/BackEndErrorLog.h"
#include "backend/CaptureBackend.h"
#include "base/InterruptSignal.h"
#include "recording/SessionObserver.h"
#include "recording/StreamSubscription.h"

#include <Interfaces/CaptureUnit.h>
#include <Interfaces/ICaptureDevice.h>
#include <Interfaces/ICaptureSession.h>
#include <Interfaces/ICaptureSettings.h>
#include <Time/IChronometer.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KorosCapture {

// One capture session from `run` to its reported stop. Owns the session and its observer (the session
// is released first); the subscription is the caller's and must outlive this object.
class CaptureRun {
public:
    using Unit = Koros::CaptureUnit<Koros::ICaptureDevice, Koros::ICaptureSettings>;

    // Creates the session through the back end's factory. Raises CommandFailure.
    CaptureRun(const CaptureBackend& backend, std::vector<Unit> units,
               std::shared_ptr<const Pellix::Time::IChronometer> clock, StreamSubscription& subscription);
    // Stops the session if it still runs, then releases it.
    ~CaptureRun();

    CaptureRun(const CaptureRun&) = delete;
    CaptureRun& operator=(const CaptureRun&) = delete;

    // Calls run. A configuration error (reported or thrown by the back end) stops the session and
    // raises CommandFailure.
    void Start();
    // The capture clock's reading just before run was called.
    std::int64_t RunStartUs() const noexcept { return m_runStartUs; }

    // Waits until the session reports its start. When it does not, raises CommandFailure saying why,
    // followed by `consequence`: a runtime error or a stop before the start ends the wait at once, with
    // the reason the back end logged (`errors`, which must have been made before `Start`); the user's
    // interrupt; or `timeout` passing.
    void AwaitStart(std::chrono::milliseconds timeout, const InterruptSignal& interrupt, const BackEndErrorLog& errors,
                    const std::string& consequence) const;

    const SessionObserver& Observer() const noexcept { return m_observer; }

    // Asks the session to stop and waits for its report; false when it did not come within `timeout`.
    bool Stop(std::chrono::milliseconds timeout);

private:
    std::vector<Unit> m_units;
    std::shared_ptr<const Pellix::Time::IChronometer> m_clock;
    SessionObserver m_observer;
    Pellix::SP<Koros::ICaptureSession> m_session;
    std::int64_t m_runStartUs = 0;
    bool m_stopRequested = false;
};

} // namespace KorosCapture
