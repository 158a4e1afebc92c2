/*
 * Puts one camera and one microphone into the process-wide simulation and finds them again through
 * the host's monitor, as units ready for a session. The simulation is a shared singleton, so it is
 * reset both before the rig is built and after the test.
 */
#include "CaptureRigTest.h"

#include <Platform/Simulated/Simulation.h>

namespace KorosStress {

using KorosPlatform::DeviceSpec;
using KorosPlatform::FormatSpec;
using KorosPlatform::Simulation;

void CaptureRigTest::setUpRig(const Rig& rig)
{
    Simulation& simulation = Simulation::instance();
    simulation.reset();
    simulation.setTransitionDelay(rig.transitionDelay);
    DeviceSpec camera;
    camera.uniqueID = rig.cameraID;
    camera.localizedName = rig.cameraName;
    camera.mediaTypes = {kCMMediaType_Video};
    // One format with one frame rate entry, which is 1 and 30 when the rig keeps its default.
    camera.formats = {FormatSpec::video(static_cast<std::int32_t>(rig.width), static_cast<std::int32_t>(rig.height),
                                        {{1, rig.topFrameRate}})};
    DeviceSpec microphone = DeviceSpec::microphone(0);
    microphone.uniqueID = rig.microphoneID;
    // The devices have to be listed before the monitor is asked for them below.
    simulation.setDevices({camera, microphone});

    m_monitor = m_host.createMonitor();
    m_video = CaptureHost::videoUnit(CaptureHost::deviceWithID(m_monitor, rig.cameraID), rig.width, rig.height);
    m_audio = CaptureHost::audioUnit(CaptureHost::deviceWithID(m_monitor, rig.microphoneID));
    // A failed assertion only returns from this method; googletest still runs TearDown.
    ASSERT_TRUE(m_video.IsComplete());
    ASSERT_TRUE(m_audio.IsComplete());
}

void CaptureRigTest::TearDown()
{
    // The fixture's handles go before the simulation behind them is reset.
    m_video = HostUnit();
    m_audio = HostUnit();
    m_monitor.reset();
    Simulation::instance().reset();
}

std::map<const Pellix::IRefCountable*, std::int32_t> CaptureRigTest::hostCounts() const
{
    std::map<const Pellix::IRefCountable*, std::int32_t> counts;
    for (const HostUnit* unit : {&m_audio, &m_video}) {
        if (unit->device) {
            // A raw pointer as key adds no reference, so the map does not change the counts it
            // records.
            counts[unit->device.get()] = unit->device->GetRefCount();
        }
        if (unit->settings) {
            counts[unit->settings.get()] = unit->settings->GetRefCount();
        }
    }
    return counts;
}

} // namespace KorosStress
