#pragma once

#include <Interfaces/CaptureSessionInitializer.h>
#include <Interfaces/CaptureUnit.h>
#include <Interfaces/ICaptureSession.h>
#include <Interfaces/IStreamProviderSplitter.h>
#include <Pellix/RefCountImpl.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>
#include <Time/IChronometer.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace KorosCapture::Testing {

// A session of the stand-in back end: behaves as its mode says (see FakeRegistrator.cpp). Frames and
// audio come from a thread of its own, standing in for the platform's capture queues; OnSessionStarted,
// the runtime error and OnSessionStopped after shutdown come from that thread too.
class FakeSession final : public Koros::ICaptureSession {
public:
    FakeSession(std::string mode, const Koros::CaptureSessionInitializer& initializer);
    ~FakeSession() override;

    std::int32_t AddRef() const override { return m_refCount.AddRefImpl(); }
    std::int32_t GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    std::int32_t Release() const override;

    void run(Koros::ICaptureSessionObserver* observer) override;
    void shutdown() override;
    Koros::SystemSettings GetSystemSettings() const override { return {}; }
    std::string GetImplName() const override { return "fake"; }

private:
    void deliver();
    void stop();

    Pellix::RefCountImpl m_refCount;
    const std::string m_mode;
    std::vector<Koros::CaptureUnit<Koros::ICaptureDevice, Koros::ICaptureSettings>> m_units;
    std::shared_ptr<const Pellix::Time::IChronometer> m_clock;
    Pellix::SP<Koros::IStreamProviderSplitter<Pellix::Proc::IStreamVideo>> m_video;
    Pellix::SP<Koros::IStreamProviderSplitter<Pellix::Proc::IStreamAudio>> m_audio;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopped{false};
    std::thread m_thread;
};

} // namespace KorosCapture::Testing
