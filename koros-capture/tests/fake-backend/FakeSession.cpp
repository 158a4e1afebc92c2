/*
 * Plays a capture session without hardware. run picks a behaviour by the mode string, makes a
 * splitter for each kind of media asked for and starts a thread, on which deliver feeds the
 * splitters synthetic frames and audio every 20 ms until the running flag drops. The splitters are
 * set before that thread starts and ended after it is joined, so they need no lock. shutdown and
 * the destructor share stop, which reports the end to the observers once.
 */
#include "FakeSession.h"

#include "fakes/Fakes.h"

#include <Interfaces/IAudioCaptureSettings.h>
#include <Interfaces/IVideoCaptureSettings.h>
#include <Interfaces/StreamSplitter.h>

#include <glog/logging.h>

#include <chrono>
#include <stdexcept>

namespace KorosCapture::Testing {

namespace {

constexpr std::int64_t TICK_US = 20'000;
// Counted in ticks, the first without a wait, so the tenth comes about 180 ms after the start.
constexpr int RUNTIME_ERROR_AFTER_FRAMES = 10;

} // namespace

FakeSession::FakeSession(std::string mode, const Koros::CaptureSessionInitializer& initializer)
    : m_mode(std::move(mode))
    , m_units(initializer.units)
    , m_clock(initializer.chronometer)
{
    // deliver reads the clock without a check, so a null one has to be refused here.
    if (!m_clock) {
        throw std::logic_error("NotNull can not initialized by null");
    }
}

FakeSession::~FakeSession()
{
    stop();
}

std::int32_t FakeSession::Release() const
{
    const std::int32_t remaining = m_refCount.ReleaseImpl();
    if (remaining == 0) {
        delete this;
    }
    return remaining;
}

void FakeSession::run(Koros::ICaptureSessionObserver* observer)
{
    // Registered before the modes part ways, since a configuration error reaches only handlers
    // already known.
    RegisterEventHandler(observer);
    if (m_mode == "run-throws") {
        throw std::logic_error("Platform refused the output\n#0 0x1234 in FakeSession::run\n#1 0x5678 in main");
    }
    if (m_mode == "configuration-error") {
        PerformForEachEventHandler([this](Koros::ICaptureSessionObserver* handler) {
            handler->OnSessionError(this, Koros::ICaptureSessionObserver::CONFIGURATION_ERROR);
        });
        return;
    }
    for (const auto& unit : m_units) {
        if (const auto* video = dynamic_cast<const Koros::IVideoCaptureSettings*>(unit.settings.get())) {
            // A later unit of the same kind replaces the splitter made for an earlier one.
            m_video.reset(new Koros::StreamSplitter<Pellix::Proc::IStreamVideo>());
            m_video->SetFormatCodec(video->GetFormatCodec());
        } else if (const auto* audio = dynamic_cast<const Koros::IAudioCaptureSettings*>(unit.settings.get())) {
            m_audio.reset(new Koros::StreamSplitter<Pellix::Proc::IStreamAudio>());
            m_audio->SetFormatCodec(audio->GetFormatCodec());
        }
    }
    // Must come before the thread starts, or deliver could find the flag down and leave at once.
    m_running = true;
    if (m_mode == "start-fails") {
        // As a platform whose capture fails while starting: the reason in the log, a runtime error, no start.
        m_thread = std::thread([this] {
            LOG(ERROR) << "The fake device failed to start: no signal";
            PerformForEachEventHandler([this](Koros::ICaptureSessionObserver* handler) {
                handler->OnSessionError(this, Koros::ICaptureSessionObserver::RUNTIME_ERROR);
            });
        });
        return;
    }
    m_thread = std::thread([this] { deliver(); });
}

// The session's own delivery thread.
void FakeSession::deliver()
{
    PerformForEachEventHandler([this](Koros::ICaptureSessionObserver* handler) {
        handler->OnSessionStarted(this, m_audio, m_video);
    });
    int frames = 0;
    auto next = std::chrono::steady_clock::now();
    while (m_running) {
        const std::int64_t now = m_clock->GetTime();
        if (m_mode == "silent") {
            // Sleeping a tick at a time keeps stop from waiting much longer than 20 ms for the
            // join.
            std::this_thread::sleep_for(std::chrono::microseconds(TICK_US));
            continue;
        }
        if (m_video) {
            // x ends at 63, so x * 4 is at most 252 and fits a byte; the frame count wraps after
            // 255.
            const auto frame = MakeFrame(64, 48, now, [frames](int x, int) {
                return std::array<unsigned char, 4>{static_cast<unsigned char>(x * 4),
                                                    static_cast<unsigned char>(frames), 128, 255};
            });
            frame->SetDuration(TICK_US);
            m_video->SetFrame(frame);
        }
        if (m_audio) {
            // 960 samples at 48000 Hz last 20 ms, one tick, so a block stamped a tick back ends at
            // now.
            m_audio->SetFrame(MakeAudio(48000, 2, 960, now - TICK_US, 1000));
        }
        // The equality reports the error once; delivery goes on after it until stop.
        if (++frames == RUNTIME_ERROR_AFTER_FRAMES && m_mode == "runtime-error") {
            PerformForEachEventHandler([this](Koros::ICaptureSessionObserver* handler) {
                handler->OnSessionError(this, Koros::ICaptureSessionObserver::RUNTIME_ERROR);
            });
        }
        // A deadline moved by a fixed step keeps the time spent on making media from adding up as
        // drift.
        next += std::chrono::microseconds(TICK_US);
        std::this_thread::sleep_until(next);
    }
}

void FakeSession::shutdown()
{
    stop();
}

void FakeSession::stop()
{
    m_running = false;
    // Joining first means nothing is delivered after Terminate. A thread cannot join itself, so
    // stop must not run on the delivery thread.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_stopped.exchange(true)) {
        return;
    }
    if (m_video) {
        m_video->Terminate();
    }
    if (m_audio) {
        m_audio->Terminate();
    }
    PerformForEachEventHandler([this](Koros::ICaptureSessionObserver* handler) { handler->OnSessionStopped(this); });
}

} // namespace KorosCapture::Testing
