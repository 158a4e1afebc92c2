#pragma once

#include <Platform/CoreMedia/CMFormatDescription.h>
#include <Platform/Simulated/Simulation.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace KorosTest {

KorosPlatform::DeviceSpec Camera(const std::string& id, const std::string& name = "Camera");
KorosPlatform::DeviceSpec Microphone(const std::string& id, const std::string& name = "Microphone");
// A capture card: muxed media type with a video, an audio and a muxed format.
KorosPlatform::DeviceSpec CaptureCard(const std::string& id, const std::string& name = "Capture Card");
KorosPlatform::DeviceSpec DeviceWithMediaTypes(const std::string& id, std::vector<CMMediaType> mediaTypes);

// Every test starts from an empty simulated device set and must leave no platform object behind
// beyond those the simulation itself keeps.
class SimulatedDevicesTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static KorosPlatform::Simulation& simulation() { return KorosPlatform::Simulation::instance(); }

private:
    std::int64_t m_liveObjects = 0;
};

} // namespace KorosTest
