#pragma once

#include "CaptureAVF/CaptureDevices/CaptureDevice.h"
#include "CaptureAVF/CaptureSettings/AudioCaptureSettings.h"
#include "CaptureAVF/CaptureSettings/VideoCaptureSettings.h"
#include "CaptureAVF/CaptureStreams/AudioCapture.h"
#include "CaptureAVF/CaptureStreams/VideoCapture.h"
#include "CaptureAVF/objc_scoped_ptr.h"

#include <Conf/IFormatCodecVideo.h>
#include <Interfaces/CaptureSessionInitializer.h>
#include <Interfaces/CaptureUnit.h>
#include <Interfaces/ICaptureSession.h>
#include <Interfaces/ICaptureSessionObserver.h>
#include <Interfaces/IStreamProviderSplitter.h>
#include <Interfaces/SystemSettings.h>
#include <Pellix/RefCountImpl.h>
#include <Pointers.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>
#include <Time/IChronometer.h>

#include <Platform/AVFoundation/AVCaptureDevice.h>
#include <Platform/AVFoundation/AVCaptureDeviceFormat.h>
#include <Platform/AVFoundation/AVCaptureSession.h>
#include <Platform/Foundation/NSArray.h>
#include <Platform/Foundation/NSOperationQueue.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Koros::AVF {

// Drives one platform capture session over at most one audio and one video unit, and tells its
// observers when capture started (with the stream providers), failed and stopped.
//
// Ownership: the host owns the session through SP handles. The session owns the platform session, its
// notification queue, the notification tokens, the capture outputs, and handles to its units and its
// splitters; observers are not owned.
//
// Threads: the constructor, run, shutdown and the destructor run on the host's calling thread; the
// notification handlers and the stop operation run on m_queue.
//
// Destruction removes the notification handlers before it drains m_queue: once removeObserver has
// returned no handler runs or starts, so none can reach a session whose fields are being released.
// A last handle dropped inside a handler (on m_queue) or inside a stream consumer's callback (on a
// capture queue) hands the destruction to a worker thread, since the destructor waits for the handlers
// and the splitters' passes to end; a last handle dropped inside an observer call made by run or
// shutdown destroys the session when that call returns.
class CaptureSession : public virtual ICaptureSession {
public:
    using AudioUnit = CaptureUnit<CaptureDevice, AudioCaptureSettings>;
    using VideoUnit = CaptureUnit<CaptureDevice, VideoCaptureSettings>;

    // The session factory: the first audio and the first video pair of this back end in the
    // initializer. Raises "Incompatible device and settings" for a chosen pair whose device does not
    // list its settings, and "NotNull can not initialized by null" for an empty chronometer.
    static SP<ICaptureSession> Create(const CaptureSessionInitializer& initializer);

    CaptureSession(const AudioUnit& audio, const VideoUnit& video,
                   const std::shared_ptr<const Time::IChronometer>& chronometer);
    ~CaptureSession() override;

    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    std::int32_t AddRef() const override;
    std::int32_t GetRefCount() const override;
    std::int32_t Release() const override;

    void run(ICaptureSessionObserver* observer) override;
    void shutdown() override;
    SystemSettings GetSystemSettings() const override;
    std::string GetImplName() const override;

protected:
    // Pause points for tests that force an interleaving; nothing happens here. The first runs on the
    // caller of shutdown, after it found the platform session not running and before it reports the
    // stop; the second on m_queue, after a completed start was found current and before the observers
    // are told; the third on m_queue as the handler of a completed start returns, whatever it did (a
    // subclass that overrides them learns there that none of its pause points will run again for that
    // start, before it may be destroyed).
    virtual void pauseBeforeReportingStop() {}
    virtual void pauseBeforeStartPass() {}
    virtual void pauseAfterStartHandled() {}

private:
    // The video description is the one run gave the video output, read before the platform session
    // started: asking the settings for it again would write the shared description while the capture
    // queue and the host read it.
    bool addDeviceInput(const SP<CaptureDevice>& device);
    bool configureDevice(AVCaptureDevice* device, AVCaptureDeviceFormat* format,
                         const SP<const Conf::IFormatCodecVideo>& videoFormat);
    void notifyStopped();
    // Terminates every splitter made since the last call: at the stop, the current ones and those a second
    // run replaced (their outputs stay in the platform session and feed the host's first streams); in the
    // destructor, those a run made after the stop was reported.
    void terminateSplitters();

    void registerNotificationHandlers();
    void reportConfigurationError();
    void reportStarted();
    // Whether the stop was reported with no run since: a start completing now belongs to a capture the
    // observers were told had ended.
    bool startIsStale() const;
    // Stops the platform session when it runs for a capture whose stop was reported; on m_queue.
    void stopStaleCapture();

    Pellix::RefCountImpl m_refCount;
    AudioUnit m_audio;
    VideoUnit m_video;
    objc_scoped_ptr<AVCaptureSession> m_session;
    objc_scoped_ptr<NSOperationQueue> m_queue;
    objc_scoped_ptr<NSArray> m_notificationTokens;
    std::unique_ptr<AudioCapture> m_audioCapture;
    std::unique_ptr<VideoCapture> m_videoCapture;
    // Written by run, read by the handlers on m_queue: both take copies under m_splittersMutex.
    SP<IStreamProviderSplitter<Proc::IStreamAudio>> m_audioSplitter;
    SP<IStreamProviderSplitter<Proc::IStreamVideo>> m_videoSplitter;
    // Every splitter run made that the session has not terminated yet; under m_splittersMutex.
    std::vector<SP<IStreamProviderSplitter<Proc::IStreamAudio>>> m_unterminatedAudioSplitters;
    std::vector<SP<IStreamProviderSplitter<Proc::IStreamVideo>>> m_unterminatedVideoSplitters;
    std::atomic<bool> m_stopped{false};
    // Runs so far, and how many there had been when the stop was reported.
    std::atomic<int> m_runs{0};
    std::atomic<int> m_runsAtStop{-1};
    Pellix::NotNull<std::shared_ptr<const Time::IChronometer>> m_chronometer;
    mutable std::mutex m_splittersMutex;
};

} // namespace Koros::AVF
