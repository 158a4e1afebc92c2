#include "FakeSession.h"
#include "fakes/Fakes.h"

#include <Interfaces/ICaptureRegistry.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

// A stand-in back end for the host program's tests, steered by KOROS_CAPTURE_FAKE_MODE:
// "empty" registers nothing, "throw" fails to register, "configuration-error" gives sessions whose run
// reports a configuration error, "run-throws" sessions whose run throws, "runtime-error" sessions that
// report a runtime error after ten frames, "start-fails" sessions that log an error and report a runtime
// error instead of starting, "odd-names" devices whose identifiers and names carry control
// characters and bytes that are not UTF-8, "silent" sessions that start and never deliver; anything else,
// sessions that just deliver media.
namespace KorosCapture::Testing {

namespace {

Pellix::SP<Koros::IDeviceMonitor> MakeMonitor(bool oddNames)
{
    return Pellix::SP<Koros::IDeviceMonitor>(new FakeDeviceMonitor({
        Pellix::SP<Koros::ICaptureDevice>(new FakeDevice(
            oddNames ? "fake\x1b[2J-camera" : "fake-camera", oddNames ? "Fake\tCamera\xff\xfe\n\x9b" : "Fake Camera",
            {Pellix::SP<Koros::ICaptureSettings>(new FakeVideoSettings(64, 48, {boost::rational<long long>(50)}))})),
        Pellix::SP<Koros::ICaptureDevice>(new FakeDevice(
            oddNames ? "fake-micro\xc3phone" : "fake-microphone", oddNames ? "Fake \x07Microphone\x7f" : "Fake Microphone",
            {Pellix::SP<Koros::ICaptureSettings>(
                new FakeAudioSettings(48000, Pellix::Conf::CHANNEL_LAYOUT_STEREO))})),
    }));
}

std::string Mode()
{
    const char* const mode = std::getenv("KOROS_CAPTURE_FAKE_MODE");
    return mode != nullptr ? mode : "";
}

} // namespace

} // namespace KorosCapture::Testing

extern "C" __attribute__((visibility("default"))) void Registrator(Koros::ICaptureRegistry* registry)
{
    using namespace KorosCapture::Testing;
    const std::string mode = Mode();
    if (mode == "empty") {
        return;
    }
    if (mode == "throw") {
        throw std::runtime_error("fake registration failure\nwith a call stack");
    }
    registry->RegisterDeviceMonitorFactory("fake", [mode](const Pellix::SP<Koros::IDeviceListener>&) {
        return MakeMonitor(mode == "odd-names");
    });
    registry->RegisterCaptureSessionFactory("fake", [mode](const Koros::CaptureSessionInitializer& initializer) {
        return Pellix::SP<Koros::ICaptureSession>(new FakeSession(mode, initializer));
    });
}
