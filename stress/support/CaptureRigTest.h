#pragma once

#include "CaptureHost.h"

#include <Interfaces/IDeviceMonitor.h>
#include <Pellix/IRefCountable.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace KorosStress {

// A simulated camera of one frame size and a microphone, listed by a monitor of the host and each
// paired with its setting: what the session storms run their sessions on. The fixture owns the host,
// the monitor and the two units; TearDown drops them and resets the simulation.
class CaptureRigTest : public testing::Test {
protected:
    struct Rig {
        std::string cameraID;
        std::string cameraName;
        std::string microphoneID;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::int32_t topFrameRate = 30;
        // How long the simulated platform takes to start and stop.
        std::chrono::milliseconds transitionDelay{1};
    };

    // Call from SetUp; a fatal failure here keeps the test body from running.
    void setUpRig(const Rig& rig);
    void TearDown() override;

    // Reference counts of the units' devices and settings: sessions and their outputs hold them.
    std::map<const Pellix::IRefCountable*, std::int32_t> hostCounts() const;

    CaptureHost m_host;
    Pellix::SP<Koros::IDeviceMonitor> m_monitor;
    HostUnit m_video;
    HostUnit m_audio;
};

} // namespace KorosStress
