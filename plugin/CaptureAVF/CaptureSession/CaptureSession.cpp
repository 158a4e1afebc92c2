#include "CaptureAVF/CaptureSession/CaptureSession.h"

#include <Core/Interfaces/Property.h>
#include <Interfaces/CaptureType.h>
#include <Interfaces/StreamSplitter.h>
#include <Proc/ImplNames.h>

#include <Platform/AVFoundation/AVCaptureDeviceInput.h>
#include <Platform/CoreMedia/CMTime.h>
#include <Platform/Dispatch/DispatchQueue.h>
#include <Platform/Foundation/NSException.h>
#include <Platform/Foundation/NSNotification.h>
#include <Platform/Foundation/NSNotificationCenter.h>
#include <Platform/Foundation/NSRef.h>

#include <glog/logging.h>

#include <vector>

namespace Koros::AVF {

namespace {

// Sends commitConfiguration when the configuration step is left, however it is left.
class ConfigurationScope {
public:
    explicit ConfigurationScope(AVCaptureSession* session) : m_session(session) { m_session->beginConfiguration(); }
    ~ConfigurationScope() { m_session->commitConfiguration(); }
    ConfigurationScope(const ConfigurationScope&) = delete;
    ConfigurationScope& operator=(const ConfigurationScope&) = delete;

private:
    AVCaptureSession* m_session;
};

// Sends unlockForConfiguration when the device step is left, however it is left, the refused lock
// included.
class DeviceUnlockScope {
public:
    explicit DeviceUnlockScope(AVCaptureDevice* device) noexcept : m_device(device) {}
    ~DeviceUnlockScope() { m_device->unlockForConfiguration(); }
    DeviceUnlockScope(const DeviceUnlockScope&) = delete;
    DeviceUnlockScope& operator=(const DeviceUnlockScope&) = delete;

private:
    AVCaptureDevice* m_device;
};

} // namespace

SP<ICaptureSession> CaptureSession::Create(const CaptureSessionInitializer& initializer)
{
    const AudioUnit audio = Find<AudioUnit>()(initializer.units, CaptureType::CAPTURE_AUDIO);
    const VideoUnit video = Find<VideoUnit>()(initializer.units, CaptureType::CAPTURE_VIDEO);
    const std::shared_ptr<const Time::IChronometer> chronometer = initializer.chronometer;
    return SP<ICaptureSession>(new CaptureSession(audio, video, chronometer));
}

CaptureSession::CaptureSession(const AudioUnit& audio, const VideoUnit& video,
                               const std::shared_ptr<const Time::IChronometer>& chronometer)
    : m_audio(audio)
    , m_video(video)
    , m_session(AVCaptureSession::alloc()->init())
    , m_queue(NSOperationQueue::alloc()->init())
    , m_chronometer(chronometer)
{
    registerNotificationHandlers();
}

void CaptureSession::registerNotificationHandlers()
{
    NSNotificationCenter* const center = NSNotificationCenter::defaultCenter();
    std::vector<NSObject*> tokens;
    try {
        // The three handlers run on m_queue.
        tokens.push_back(center->addObserverForName(
            AVCaptureSessionRuntimeErrorNotification, m_session.get(), m_queue.get(), [this](NSNotification*) {
                PerformForEachEventHandler([this](ICaptureSessionObserver* observer) {
                    observer->OnSessionError(this, ICaptureSessionObserver::RUNTIME_ERROR);
                });
            }));
        tokens.push_back(center->addObserverForName(AVCaptureSessionDidStartRunningNotification, m_session.get(),
                                                    m_queue.get(), [this](NSNotification*) {
                                                        reportStarted();
                                                        pauseAfterStartHandled();
                                                    }));
        tokens.push_back(center->addObserverForName(AVCaptureSessionDidStopRunningNotification, m_session.get(),
                                                    m_queue.get(), [this](NSNotification*) { notifyStopped(); }));
        m_notificationTokens.reset(NSArray::alloc()->initWithVector(tokens));
    } catch (...) {
        // The destructor does not run for a session that never finished its constructor.
        for (NSObject* token : tokens) {
            center->removeObserver(token);
        }
        throw;
    }
}

CaptureSession::~CaptureSession()
{
    NSNotificationCenter* const center = NSNotificationCenter::defaultCenter();
    for (NSObject* token : *m_notificationTokens.get()) {
        center->removeObserver(token);
    }
    // A stop operation queued by shutdown may still be running.
    m_queue.get()->waitUntilAllOperationsAreFinished();
    try {
        notifyStopped();
        terminateSplitters();
    } catch (...) {
        // An observer's failure cannot leave a destructor.
    }
}

std::int32_t CaptureSession::AddRef() const
{
    return m_refCount.AddRefImpl();
}

std::int32_t CaptureSession::GetRefCount() const
{
    return m_refCount.GetRefCountImpl();
}

std::int32_t CaptureSession::Release() const
{
    const std::int32_t remaining = m_refCount.ReleaseImpl();
    if (remaining == 0) {
        // Inside a handler on m_queue the destructor would wait for that handler; inside a stream
        // consumer's callback its terminations would wait for the passes of other capture queues, whose
        // callbacks may be waiting for this one. A global worker destroys the session instead.
        if (NSOperationQueue::currentQueue() == m_queue.get() || IsInsideStreamPass()) {
            dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [this] { delete this; });
        } else {
            delete this;
        }
    }
    return remaining;
}

void CaptureSession::run(ICaptureSessionObserver* observer)
{
    const SP<const ICaptureSession> keepAlive(this);
    ++m_runs;
    RegisterEventHandler(observer);

    if (m_audio.IsComplete()) {
        const SP<IStreamProviderSplitter<Proc::IStreamAudio>> splitter(new StreamSplitter<Proc::IStreamAudio>());
        {
            const std::lock_guard<std::mutex> lock(m_splittersMutex);
            m_audioSplitter = splitter;
            m_unterminatedAudioSplitters.push_back(splitter);
        }
        m_audioCapture = std::make_unique<AudioCapture>(splitter, m_audio.settings->GetFormatCodec());
        if (!m_session.get()->canAddOutput(*m_audioCapture)) {
            reportConfigurationError();
            return;
        }
        m_session.get()->addOutput(*m_audioCapture);
        if (!addDeviceInput(m_audio.device)) {
            reportConfigurationError();
            return;
        }
    }

    SP<Conf::IFormatCodecVideo> videoFormat;
    if (m_video.IsComplete()) {
        const SP<IStreamProviderSplitter<Proc::IStreamVideo>> splitter(new StreamSplitter<Proc::IStreamVideo>());
        {
            const std::lock_guard<std::mutex> lock(m_splittersMutex);
            m_videoSplitter = splitter;
            m_unterminatedVideoSplitters.push_back(splitter);
        }
        videoFormat = m_video.settings->GetFormatCodec();
        m_videoCapture = std::make_unique<VideoCapture>(splitter, videoFormat, m_chronometer.get());
        if (!m_session.get()->canAddOutput(*m_videoCapture)) {
            reportConfigurationError();
            return;
        }
        m_session.get()->addOutput(*m_videoCapture);
        if (!addDeviceInput(m_video.device)) {
            reportConfigurationError();
            return;
        }
    }

    m_session.get()->startRunning();

    if (m_audio.IsComplete() && !configureDevice(*m_audio.device, *m_audio.settings, nullptr)) {
        reportConfigurationError();
        return;
    }
    if (m_video.IsComplete() && !configureDevice(*m_video.device, *m_video.settings, videoFormat)) {
        reportConfigurationError();
        return;
    }
}

void CaptureSession::shutdown()
{
    const SP<const ICaptureSession> keepAlive(this);
    if (m_session.get()->isRunning()) {
        // Runs on m_queue; the destructor waits for it before anything is released.
        m_queue.get()->addOperationWithBlock([this] { m_session.get()->stopRunning(); });
        return;
    }
    pauseBeforeReportingStop();
    notifyStopped();
    // A delayed start that completed since isRunning was read may have found the stop not yet reported,
    // so its handler will not end the capture; this does, unless a later run owns it.
    if (m_session.get()->isRunning()) {
        m_queue.get()->addOperationWithBlock([this] { stopStaleCapture(); });
    }
}

SystemSettings CaptureSession::GetSystemSettings() const
{
    return SystemSettings();
}

std::string CaptureSession::GetImplName() const
{
    return Proc::ImplNames::AV_FOUNDATION;
}

bool CaptureSession::addDeviceInput(const SP<CaptureDevice>& device)
{
    try {
        AVCaptureDevice* const platformDevice = device ? static_cast<AVCaptureDevice*>(*device) : nullptr;
        if (platformDevice == nullptr) {
            return false;
        }
        const NSRef<AVCaptureDeviceInput> input = AVCaptureDeviceInput::deviceInputWithDevice(platformDevice);
        if (!input) {
            return false;
        }
        AVCaptureSession* const session = m_session.get();
        const ConfigurationScope configuration(session);
        if (session->canSetSessionPreset(AVCaptureSessionPresetHigh)) {
            session->setSessionPreset(AVCaptureSessionPresetHigh);
        }
        if (!session->canAddInput(input.get())) {
            return false;
        }
        session->addInput(input.get());
        return true;
    } catch (const NSException&) {
        LOG(ERROR) << "Can't add AVF device as input into capture session";
        return false;
    }
}

bool CaptureSession::configureDevice(AVCaptureDevice* device, AVCaptureDeviceFormat* format,
                                     const SP<const Conf::IFormatCodecVideo>& videoFormat)
{
    if (device == nullptr) {
        return false;
    }
    try {
        // Declared inside the try block so that the unlock comes before the log line.
        const DeviceUnlockScope unlock(device);
        if (!device->lockForConfiguration()) {
            return false;
        }
        device->setActiveFormat(format);
        if (videoFormat) {
            const Core::Ratio fps = videoFormat->GetProperty()[Conf::IFormatCodecVideo::TAG_FPS].GetRatio();
            // One frame period: a rate of 50/3 gives 3/50 s.
            device->setActiveVideoMinFrameDuration(CMTimeMake(fps.denominator, static_cast<std::int32_t>(fps.numerator)));
        }
        return true;
    } catch (const NSException&) {
        LOG(ERROR) << "Can't configure AVF device as input into capture session";
        return false;
    }
}

void CaptureSession::notifyStopped()
{
    if (m_stopped.exchange(true)) {
        return;
    }
    m_runsAtStop = m_runs.load();
    terminateSplitters();
    PerformForEachEventHandler([this](ICaptureSessionObserver* observer) { observer->OnSessionStopped(this); });
}

void CaptureSession::terminateSplitters()
{
    std::vector<SP<IStreamProviderSplitter<Proc::IStreamAudio>>> audio;
    std::vector<SP<IStreamProviderSplitter<Proc::IStreamVideo>>> video;
    {
        const std::lock_guard<std::mutex> lock(m_splittersMutex);
        audio.swap(m_unterminatedAudioSplitters);
        video.swap(m_unterminatedVideoSplitters);
    }
    for (const auto& splitter : audio) {
        splitter->Terminate();
    }
    for (const auto& splitter : video) {
        splitter->Terminate();
    }
}

void CaptureSession::reportConfigurationError()
{
    PerformForEachEventHandler([this](ICaptureSessionObserver* observer) {
        observer->OnSessionError(this, ICaptureSessionObserver::CONFIGURATION_ERROR);
    });
}

void CaptureSession::reportStarted()
{
    if (startIsStale()) {
        // A shutdown found the platform session still starting and reported the stop; the capture that
        // has now begun is ended here, on m_queue, and not reported.
        m_session.get()->stopRunning();
        return;
    }
    pauseBeforeStartPass();
    SP<IStreamProvider<Proc::IStreamAudio>> audio;
    SP<IStreamProvider<Proc::IStreamVideo>> video;
    {
        const std::lock_guard<std::mutex> lock(m_splittersMutex);
        audio = m_audioSplitter;
        video = m_videoSplitter;
    }
    // Checked for each observer: a stop reported while this pass waits or runs is never followed by a start.
    PerformForEachEventHandler([this, &audio, &video](ICaptureSessionObserver* observer) {
        if (!startIsStale()) {
            observer->OnSessionStarted(this, audio, video);
        }
    });
    // The stop was reported while this pass ran, by a shutdown that may have found the platform session
    // still starting.
    stopStaleCapture();
}

void CaptureSession::stopStaleCapture()
{
    if (startIsStale() && m_session.get()->isRunning()) {
        m_session.get()->stopRunning();
    }
}

bool CaptureSession::startIsStale() const
{
    return m_stopped.load() && m_runsAtStop.load() == m_runs.load();
}

} // namespace Koros::AVF
