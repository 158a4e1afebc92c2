/*
 * Runs a real capture session on one device and places a SampleBufferTap in its video output to
 * measure it. The constructor picks the setting and subscribes to the notification that a platform
 * session has started; start() then runs the session, and the notification block installs the tap.
 * From then on each frame passes through the tap to the consumer, whose hook reports back to the
 * tap. read() gathers the counters of both, and two readings can be subtracted to measure an
 * interval.
 */
#include "support/TappedCaptureSession.h"

#include "support/CpuClock.h"

#include "CaptureAVF/CaptureSession/CaptureSession.h"

#include <Conf/IFormatCodecVideo.h>
#include <Interfaces/CaptureSessionInitializer.h>
#include <Interfaces/CaptureType.h>
#include <Interfaces/SystemSettings.h>
#include <Time/MonotonicChronometer.h>

#include <Platform/AVFoundation/AVCaptureSession.h>
#include <Platform/Foundation/NSNotification.h>
#include <Platform/Foundation/NSNotificationCenter.h>

#include <boost/rational.hpp>

#include <thread>

namespace KorosBench {

namespace {

// Applied to each wait separately, so start() can take about 20 seconds before it gives up: 10 for
// the stream and 10 for the first tapped frame.
constexpr auto PATIENCE = std::chrono::seconds(10);

} // namespace

TappedCaptureSession::TappedCaptureSession(const Pellix::SP<Koros::ICaptureDevice>& device, int width, int height,
                                           int fps)
    : m_device(device)
    , m_fps(fps)
    , m_setting(device ? findSetting(device, width, height) : nullptr)
    , m_chronometer(std::make_shared<Pellix::Time::MonotonicChronometer>())
    // Runs on the video capture queue, inside the tap's forwarded call.
    , m_consumer([this](const Pellix::SP<const Pellix::Proc::IDataVideo>&) {
        // Null until the tap is installed, so frames that arrive earlier are counted by the
        // consumer but give no latency. The atomic pointer spares the capture queue the mutex.
        if (SampleBufferTap* current = m_installed.load(std::memory_order_acquire)) {
            current->frameReachedConsumer();
        }
    })
    , m_observer(&m_consumer)
{
    // Runs on the thread that starts the platform session.
    m_token = NSNotificationCenter::defaultCenter()->addObserverForName(
        AVCaptureSessionDidStartRunningNotification, nullptr, nullptr, [this](NSNotification* notification) {
            // A notification object of another type casts to null, for which install() returns
            // null as well.
            NSRef<SampleBufferTap> made = SampleBufferTap::install(dynamic_cast<AVCaptureSession*>(notification->object()));
            const std::lock_guard<std::mutex> lock(m_tapMutex);
            // Only the first tap is kept, so later start notifications do not replace the one
            // whose counters are being read.
            if (made && !m_tap) {
                m_tap = std::move(made);
                // Published after m_tap owns the object; the release store pairs with the acquire
                // load in the consumer's hook.
                m_installed.store(m_tap.get(), std::memory_order_release);
            }
        });
}

TappedCaptureSession::~TappedCaptureSession()
{
    // The session ends first so that frames stop coming, then the subscription goes because its
    // block captures this, and only then is the tap let go.
    stop();
    NSNotificationCenter::defaultCenter()->removeObserver(m_token);
    const std::lock_guard<std::mutex> lock(m_tapMutex);
    m_installed.store(nullptr);
    m_tap = nullptr;
}

Pellix::SP<Koros::IVideoCaptureSettings> TappedCaptureSession::findSetting(const Pellix::SP<Koros::ICaptureDevice>& device,
                                                                          int width, int height)
{
    for (const Pellix::SP<Koros::ICaptureSettings>& setting : device->GetAvailableSettings(Koros::CaptureType::CAPTURE_VIDEO)) {
        // Settings that are not video settings cast to null and are skipped.
        Pellix::SP<Koros::IVideoCaptureSettings> video = boost::dynamic_pointer_cast<Koros::IVideoCaptureSettings>(setting);
        if (!video) {
            continue;
        }
        // Width and height must both match exactly, and the first match wins; the frame rate is
        // not compared here but set in start().
        const auto& property = video->GetFormatCodec()->GetProperty();
        if (property[Pellix::Conf::IFormatCodecVideo::TAG_WIDTH].GetInt64() == width
            && property[Pellix::Conf::IFormatCodecVideo::TAG_HEIGHT].GetInt64() == height) {
            return video;
        }
    }
    return nullptr;
}

bool TappedCaptureSession::start(std::string& failure)
{
    if (!m_setting) {
        failure = "the device offers no such format";
        return false;
    }
    m_setting->SetFrameRate(boost::rational<long long>(m_fps, 1));
    m_units = {HostUnit(m_device, m_setting)};
    m_session = Koros::AVF::CaptureSession::Create(Koros::CaptureSessionInitializer{m_units, Koros::SystemSettings(), m_chronometer});
    m_session->run(&m_observer);
    if (!m_observer.waitForStream(PATIENCE)) {
        failure = "the session did not start streaming";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    // A stream alone is not enough: waiting for one completed delivery shows that frames really
    // pass through the tap before measuring begins.
    while (tap() == nullptr || tap()->deliveredCalls() == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Tells the two causes apart: no tap was ever installed, or it was installed but saw
            // no buffer.
            failure = tap() == nullptr ? "the session has no video data output to tap" : "no frame arrived";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void TappedCaptureSession::stop()
{
    // Makes repeated calls harmless, including the one from the destructor after an explicit
    // stop().
    if (!m_session) {
        return;
    }
    m_session->shutdown();
    // The result is not checked, so the teardown goes on after ten seconds even without a stop
    // notification.
    m_observer.waitForStop(PATIENCE);
    // The stream is given up before the session that supplied it.
    m_observer.release();
    m_session.reset();
}

TappedCaptureSession::Reading TappedCaptureSession::read() const
{
    // Fetched once so that the three tap values come from the same object; without a tap they are
    // zero. The counters are read one after another, so a frame arriving in between may show in
    // some of them only.
    SampleBufferTap* current = tap();
    return Reading{std::chrono::steady_clock::now(),
                   m_consumer.frames(),
                   m_consumer.skipped(),
                   ProcessCpuNanoseconds(),
                   current ? current->cpuNanoseconds() : 0,
                   current ? current->deliveredCalls() : 0,
                   current ? current->minorFaults() : 0};
}

} // namespace KorosBench
