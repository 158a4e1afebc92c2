// Lists the capture devices with their settings, then captures N frames (10 unless given) from the first
// camera and prints their time stamps.
#include <Interfaces/BackEndLibrary.h>
#include <Interfaces/BackEndLog.h>
#include <Interfaces/CaptureRegistry.h>
#include <Interfaces/CaptureSessionInitializer.h>
#include <Interfaces/CaptureType.h>
#include <Interfaces/ICaptureSession.h>
#include <Interfaces/ICaptureSessionObserver.h>
#include <Interfaces/ICaptureStreamObserver.h>
#include <Interfaces/IDeviceMonitor.h>
#include <Interfaces/IStreamProvider.h>
#include <Interfaces/IVideoCaptureSettings.h>
#include <Proc/IDataVideo.h>
#include <Proc/IStreamVideo.h>
#include <Time/MonotonicChronometer.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Koros;

// Takes the video stream when the session starts (on the session's notification queue) and counts the
// frames it delivers (on the video capture queue). Lives until the stream's last handle is released.
class FrameCounter final : public ICaptureSessionObserver, public ICaptureStreamObserver<Proc::IDataVideo> {
public:
    explicit FrameCounter(std::size_t wanted) : m_wanted(wanted) {}

    void OnSessionStarted(const ICaptureSessionObservable*, const SP<IStreamProvider<Proc::IStreamAudio>>&,
                          const SP<IStreamProvider<Proc::IStreamVideo>>& video) override
    {
        // Held until the handle is stored: a frame that arrives on the capture queue meanwhile
        // waits in OnFrame.
        const std::lock_guard lock(m_mutex);
        if (video) {
            m_stream = video->GetStream("list-and-capture", this);
        }
    }
    void OnSessionError(const ICaptureSessionObservable*, ErrorType error) override
    {
        Finish("session error " + std::to_string(error));
    }
    // The stop that main's own shutdown() causes comes after Wait has returned, so its text is not
    // printed.
    void OnSessionStopped(const ICaptureSessionObservable*) override { Finish("session stopped"); }

    void OnFrame(const SP<const Proc::IDataVideo>& frame) override
    {
        const std::lock_guard lock(m_mutex);
        // Frames past the wanted number are dropped, so the list never outgrows m_wanted and main
        // can compare the sizes for equality.
        if (m_stamps.size() < m_wanted) {
            m_stamps.push_back(frame->GetTimestamp());
        }
        m_changed.notify_all();
    }
    void OnFrameSkipped(const SP<const Proc::IDataVideo>&) override {} void OnDecodeError() override {}
    void OnTerminate() override { Finish("stream terminated"); }

    // The stamps of the first frames, in microseconds; fewer when the wait ran out or capture ended.
    std::vector<std::int64_t> Wait(std::chrono::seconds timeout)
    {
        std::unique_lock lock(m_mutex);
        // The condition is checked under the lock before the first sleep, so frames that came
        // before this call count too, and a wake-up for a single frame just goes back to waiting.
        // With m_wanted 0 it returns at once.
        m_changed.wait_for(lock, timeout, [this] { return m_stamps.size() >= m_wanted || !m_ended.empty(); });
        if (!m_ended.empty()) {
            std::cerr << m_ended << '\n';
        }
        // Returns a copy made under the lock, because the stream is still held and OnFrame may go
        // on appending.
        return m_stamps;
    }

    // The last release waits for a callback in flight: never while holding m_mutex.
    void ReleaseStream()
    {
        // Lives outside the inner block, so the lock is given back first and the handle is
        // released at the end of the method. Released under the lock, it would wait for an OnFrame
        // that itself waits for m_mutex.
        SP<Proc::IStreamVideo> stream;
        {
            const std::lock_guard lock(m_mutex);
            stream = std::move(m_stream);
        }
    }

private:
    void Finish(const std::string& why)
    {
        const std::lock_guard lock(m_mutex);
        // The first reason wins: a session error followed by a stop is still reported as the
        // error.
        if (m_ended.empty()) {
            m_ended = why;
        }
        m_changed.notify_all();
    }

    const std::size_t m_wanted;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    SP<Proc::IStreamVideo> m_stream;
    std::vector<std::int64_t> m_stamps;
    // Empty as long as no end was reported; Wait reads it as its flag for that.
    std::string m_ended;
};

int main(int argc, char** argv)
{
    const std::size_t wanted = argc > 1 ? std::stoul(argv[1]) : 10;
    BackEndLog::SetSink(BackEndLog::StderrSink());
    try {
        const BackEndLibrary library = BackEndLibrary::Named("KorosAVF");
        CaptureRegistry registry;
        library.RegisterInto(registry);
        // at(0) throws when nothing was registered, which ends in the handler below with exit code
        // 1.
        const std::string implName = registry.GetImplNames().at(0);
        const SP<IDeviceMonitor> monitor = registry.GetDeviceMonitorFactory(implName)(SP<IDeviceListener>());

        SP<ICaptureDevice> camera;
        for (const SP<ICaptureDevice>& device : monitor->availableDevices(CaptureType::CAPTURE_AUDIO_VIDEO)) {
            std::cout << device->GetID() << " \"" << device->GetDisplayName() << "\"\n";
            for (const SP<ICaptureSettings>& setting : device->GetAvailableSettings(CaptureType::CAPTURE_AUDIO_VIDEO)) {
                std::cout << "  " << setting->GetDisplayName();
                // A setting that is not a video setting gives null here and is listed by name
                // alone.
                if (const auto* video = dynamic_cast<const IVideoCaptureSettings*>(setting.get())) {
                    for (const boost::rational<long long>& rate : video->GetSupportedFrameRates()) {
                        std::cout << ' ' << rate << " fps";
                    }
                }
                std::cout << '\n';
            }
            // Tests the video bit rather than equality, so a device that also delivers audio
            // qualifies. The first match is kept while the loop goes on listing the others.
            if (!camera && (device->GetSupportedCaptureType() & CaptureType::CAPTURE_VIDEO) != 0) {
                camera = device;
            }
        }
        if (!camera) {
            std::cerr << "no camera\n";
            return 1;
        }

        // Declared before the session, which holds a plain pointer to it after run(): locals are
        // destroyed in reverse order, so the counter goes last.
        FrameCounter counter(wanted);
        const std::vector<CaptureUnit<ICaptureDevice, ICaptureSettings>> units = {
            {camera, camera->GetAvailableSettings(CaptureType::CAPTURE_VIDEO).at(0)}};
        const SP<ICaptureSession> session = registry.GetCaptureSessionFactory(implName)(CaptureSessionInitializer{
            units, SystemSettings(), std::make_shared<Time::MonotonicChronometer>()});
        session->run(&counter);
        const std::vector<std::int64_t> stamps = counter.Wait(std::chrono::seconds(10));
        // The session is shut down first, then the stream handle is released. The stamps are
        // already a local copy, so frames that arrive during this do not change the result.
        session->shutdown();
        counter.ReleaseStream();
        for (const std::int64_t stamp : stamps) {
            std::cout << "frame at " << stamp << " us\n";
        }
        // Fewer stamps than wanted means that the wait ran out or capture ended early. Those that
        // did arrive have been printed all the same.
        return stamps.size() == wanted ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
