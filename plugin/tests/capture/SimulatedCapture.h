#pragma once

#include <Interfaces/CaptureSessionInitializer.h>
#include <Interfaces/CaptureUnit.h>
#include <Interfaces/ICaptureDevice.h>
#include <Interfaces/ICaptureSettings.h>
#include <Time/IChronometer.h>

#include <Platform/Simulated/Simulation.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KorosTest {

using HostUnit = Koros::CaptureUnit<Koros::ICaptureDevice, Koros::ICaptureSettings>;

// A simulated camera "cam" (640x480 up to 30 fps, and a 320x240 format offering 50/3 and 25 fps), a
// microphone "mic" (48 kHz stereo, 44.1 kHz mono) and a capture card "card" (video and audio), in
// manual mode. Every test must leave no platform object behind.
class SimulatedCaptureTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static KorosPlatform::Simulation& simulation() { return KorosPlatform::Simulation::instance(); }

    // This back end's device, and its settings of one capture type.
    static Pellix::SP<Koros::ICaptureDevice> Device(const std::string& id);
    static Pellix::SP<Koros::ICaptureSettings> Setting(const Pellix::SP<Koros::ICaptureDevice>& device, int captureType,
                                                      std::size_t index = 0);
    static HostUnit Unit(const std::string& id, int captureType, std::size_t index = 0);

    Koros::CaptureSessionInitializer Initializer(const std::vector<HostUnit>& units) const
    {
        return Koros::CaptureSessionInitializer{units, Koros::SystemSettings(), m_chronometer};
    }

    std::shared_ptr<const Pellix::Time::IChronometer> m_chronometer;

private:
    std::int64_t m_liveObjects = 0;
};

} // namespace KorosTest
