/*
 * Supplies ready-made device descriptions and the fixture that gives each test a fresh simulation
 * and checks for leaked platform objects. A test passes the descriptions to
 * simulation().setDevices() after SetUp has emptied the list.
 */
#include "SimulatedDevices.h"

#include <Platform/Foundation/NSObject.h>

namespace KorosTest {

using KorosPlatform::DeviceSpec;
using KorosPlatform::FormatSpec;

DeviceSpec Camera(const std::string& id, const std::string& name)
{
    return DeviceSpec{id, name, {kCMMediaType_Video},
                      {FormatSpec::video(640, 480, {{1, 30}}), FormatSpec::video(1280, 720, {{1, 30}, {60, 60}})}};
}

DeviceSpec Microphone(const std::string& id, const std::string& name)
{
    return DeviceSpec{id, name, {kCMMediaType_Audio}, {FormatSpec::audio(48000, 2), FormatSpec::audio(44100, 1)}};
}

DeviceSpec CaptureCard(const std::string& id, const std::string& name)
{
    return DeviceSpec{id,
                      name,
                      {kCMMediaType_Muxed},
                      {FormatSpec::video(720, 576, {{25, 25}}), FormatSpec::audio(48000, 2),
                       FormatSpec::other(kCMMediaType_Muxed, FourCC("dvc "))}};
}

DeviceSpec DeviceWithMediaTypes(const std::string& id, std::vector<CMMediaType> mediaTypes)
{
    return DeviceSpec{id, id, std::move(mediaTypes),
                      {FormatSpec::video(640, 480, {{1, 30}}), FormatSpec::audio(48000, 2)}};
}

void SimulatedDevicesTest::SetUp()
{
    simulation().reset();
    simulation().setDevices({});
    // Counted with no devices present, so that TearDown can compare like with like.
    m_liveObjects = NSObject::liveObjectCount();
}

void SimulatedDevicesTest::TearDown()
{
    // The devices go first, since their objects would otherwise count as leaks. Handles local to a
    // test body are already destroyed by now.
    simulation().setDevices({});
    EXPECT_EQ(NSObject::liveObjectCount(), m_liveObjects);
    simulation().reset();
}

} // namespace KorosTest
