/*
 * Gives each test a reset simulation with a camera, a microphone and a muxed card, and checks
 * afterwards that the number of live platform objects is back where it began. SetUp takes that
 * baseline and TearDown compares against it. The helpers build on each other: a device is looked
 * up by id, one of its settings is picked by index, and both are paired into a host unit.
 */
#include "SimulatedCapture.h"

#include "CaptureAVF/CaptureDevices/CaptureDevice.h"

#include <Time/MonotonicChronometer.h>

#include <Platform/AVFoundation/AVCaptureDevice.h>
#include <Platform/Foundation/NSObject.h>

#include <chrono>
#include <thread>

namespace KorosTest {

using KorosPlatform::DeviceSpec;
using KorosPlatform::FormatSpec;

namespace {

std::vector<DeviceSpec> Devices()
{
    FormatSpec rates = FormatSpec::video(320, 240, {});
    // One frame lasts 1/25 s at one end of the range and 3/50 s at the other, so 25 down to about
    // 16.7 frames per second.
    rates.frameDurationRanges = {{CMTimeMake(1, 25), CMTimeMake(3, 50)}};
    return {
        DeviceSpec{"cam", "Camera", {kCMMediaType_Video}, {FormatSpec::video(640, 480, {{1, 30}}), rates}},
        DeviceSpec{"mic", "Microphone", {kCMMediaType_Audio}, {FormatSpec::audio(48000, 2), FormatSpec::audio(44100, 1)}},
        DeviceSpec{"card", "Capture Card", {kCMMediaType_Muxed},
                   {FormatSpec::video(720, 576, {{25, 25}}), FormatSpec::audio(48000, 2)}},
    };
}

} // namespace

void SimulatedCaptureTest::SetUp()
{
    simulation().reset();
    simulation().setDevices({});
    // Counted while the device list is empty, the same state in which TearDown compares.
    m_liveObjects = NSObject::liveObjectCount();
    simulation().setDevices(Devices());
    simulation().setManualMode(true);
    simulation().clearConfigurationLog();
    m_chronometer = std::make_shared<Pellix::Time::MonotonicChronometer>();
}

void SimulatedCaptureTest::TearDown()
{
    simulation().setDevices({});
    // A session released on its own notification queue is destroyed on a worker shortly after.
    for (int attempt = 0; attempt < 500 && NSObject::liveObjectCount() != m_liveObjects; ++attempt) {
        // Up to 500 sleeps of 10 ms allow about 5 seconds; the loop ends as soon as the count
        // matches.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(NSObject::liveObjectCount(), m_liveObjects);
    simulation().reset();
}

Pellix::SP<Koros::ICaptureDevice> SimulatedCaptureTest::Device(const std::string& id)
{
    const NSRef<AVCaptureDevice> device = simulation().deviceWithUniqueID(id);
    EXPECT_TRUE(device) << id;
    return Koros::AVF::CaptureDevice::Create(device.get());
}

Pellix::SP<Koros::ICaptureSettings> SimulatedCaptureTest::Setting(const Pellix::SP<Koros::ICaptureDevice>& device,
                                                                  int captureType, std::size_t index)
{
    const std::vector<Pellix::SP<Koros::ICaptureSettings>> settings = device->GetAvailableSettings(captureType);
    EXPECT_LT(index, settings.size());
    // EXPECT_LT records a failure but does not return, so an index past the end still has to be
    // caught here and yields null.
    return index < settings.size() ? settings[index] : nullptr;
}

HostUnit SimulatedCaptureTest::Unit(const std::string& id, int captureType, std::size_t index)
{
    const Pellix::SP<Koros::ICaptureDevice> device = Device(id);
    return HostUnit(device, Setting(device, captureType, index));
}

} // namespace KorosTest
