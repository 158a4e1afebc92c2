/*
 * Tests CaptureUnit, which pairs a device with settings, and Find, which picks a typed unit out of
 * a list of host units. Building a unit from two handles asks the device whether it lists those
 * settings, and the fake device counts these queries so that the tests can tell when a check ran.
 * Find is tested on lists that mix device types, settings types and capture types. A last test
 * covers comparing devices.
 */
#include "FakeCapture.h"

#include <Interfaces/CaptureUnit.h>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace KorosTest {
namespace {

using HostUnit = CaptureUnit<ICaptureDevice, ICaptureSettings>;
using AudioUnit = CaptureUnit<FakeDevice, FakeAudioSettings>;
using VideoUnit = CaptureUnit<FakeDevice, FakeVideoSettings>;

class CaptureUnitTest : public testing::Test {
protected:
    SP<FakeAudioSettings> audio{new FakeAudioSettings()};
    SP<FakeVideoSettings> video{new FakeVideoSettings()};
    // Must come after audio and video, because members are initialized in declaration order and
    // the device's list takes both handles.
    SP<FakeDevice> device{new FakeDevice("cam", CaptureType::CAPTURE_AUDIO_VIDEO, {audio, video})};
};

TEST_F(CaptureUnitTest, AcceptsSettingsTheDeviceLists)
{
    const AudioUnit unit(device, audio);
    EXPECT_TRUE(unit.IsComplete());
    EXPECT_EQ(unit.device, device);
    EXPECT_EQ(unit.settings, audio);
    // One query shows that the constructor asked the device, and did so once.
    EXPECT_EQ(device->queries, 1);
    EXPECT_FALSE(AudioUnit().IsComplete());
}

TEST_F(CaptureUnitTest, RefusesSettingsOfAnotherObjectEvenWithEqualContent)
{
    // Same type and same content as audio but a different object, so acceptance depends on
    // identity.
    const SP<FakeAudioSettings> lookalike(new FakeAudioSettings());
    try {
        AudioUnit unit(device, lookalike);
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        // rfind with position 0 can match only at the start, so this tests for a prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(std::string(error.what()).rfind("Incompatible device and settings\n", 0), 0U) << error.what();
        const auto* boostError = dynamic_cast<const boost::exception*>(&error);
        // Asserted, not expected, because the next line dereferences the pointer.
        ASSERT_NE(boostError, nullptr);
        // BOOST_THROW_EXCEPTION records the file it is used in, so this shows that the header's
        // own check threw.
        const std::string file = *boost::get_error_info<boost::throw_file>(*boostError);
        EXPECT_NE(file.find("Interfaces/CaptureUnit.h"), std::string::npos) << file;
    }
    // The refused unit released both handles.
    EXPECT_EQ(lookalike->GetRefCount(), 1);
    EXPECT_EQ(device->GetRefCount(), 1);
}

TEST_F(CaptureUnitTest, DefaultSettingsAreAcceptedAfterTheDeviceWasAsked)
{
    // The microphone lists no settings at all, so the default flag alone makes this pair
    // acceptable. The query count of 1 shows that the device is still asked first.
    const SP<FakeAudioSettings> fallback(new FakeAudioSettings(true));
    const SP<FakeDevice> microphone(new FakeDevice("mic", CaptureType::CAPTURE_AUDIO));
    const AudioUnit unit(microphone, fallback);
    EXPECT_TRUE(unit.IsComplete());
    EXPECT_EQ(microphone->queries, 1);
}

// With either handle null there is nothing to compare, so construction succeeds without a query
// and the unit just counts as incomplete.
TEST_F(CaptureUnitTest, UnitWithOneHandleIsNotChecked)
{
    const AudioUnit noDevice(nullptr, SP<FakeAudioSettings>(new FakeAudioSettings()));
    const AudioUnit noSettings(device, nullptr);
    EXPECT_FALSE(noDevice.IsComplete());
    EXPECT_FALSE(noSettings.IsComplete());
    EXPECT_EQ(device->queries, 0);
}

TEST_F(CaptureUnitTest, FindPicksTheFirstPairOfItsOwnTypesWithTheMedium)
{
    const SP<OtherAudioSettings> otherAudio(new OtherAudioSettings());
    const SP<OtherDevice> otherDevice(new OtherDevice("other", CaptureType::CAPTURE_AUDIO, {otherAudio}));
    const SP<FakeAudioSettings> micAudio(new FakeAudioSettings());
    const SP<FakeDevice> videoOnly(new FakeDevice("video-only", CaptureType::CAPTURE_VIDEO, {micAudio}));
    const SP<FakeDevice> mic(new FakeDevice("mic", CaptureType::CAPTURE_AUDIO, {micAudio}));

    // Each complete pair must be listed by its device, or building the unit would throw. micAudio
    // is therefore in the lists of both videoOnly and mic, which leaves the missing audio bit as
    // the reason to skip the videoOnly pair.
    const std::vector<HostUnit> units{
        HostUnit(),                  // empty
        HostUnit(device, video),     // wrong settings type for audio
        HostUnit(otherDevice, otherAudio), // other back end's settings
        HostUnit(videoOnly, micAudio),     // device lacks the audio bit
        HostUnit(device, audio),           // first that qualifies
        HostUnit(mic, micAudio),           // later: ignored
    };
    // The first four units fail for different reasons and the last two both qualify, so getting
    // device and audio shows that list order decides.
    const AudioUnit chosen = Find<CaptureUnit<FakeDevice, FakeAudioSettings>>()(units, CaptureType::CAPTURE_AUDIO);
    ASSERT_TRUE(chosen.IsComplete());
    EXPECT_EQ(chosen.device, device);
    EXPECT_EQ(chosen.settings, audio);
}

TEST_F(CaptureUnitTest, FindSkipsOtherDeviceTypesAndReturnsEmptyWithoutCheck)
{
    const SP<OtherAudioSettings> otherAudio(new OtherAudioSettings());
    const SP<FakeAudioSettings> ownAudio(new FakeAudioSettings());
    const SP<OtherDevice> otherDevice(
        new OtherDevice("other", CaptureType::CAPTURE_AUDIO, {otherAudio, ownAudio}));
    // Our settings on another back end's device: the device type decides.
    const std::vector<HostUnit> units{HostUnit(otherDevice, otherAudio), HostUnit(otherDevice, ownAudio)};
    // Building the host units has already queried the device, so the count is taken here and Find
    // must not add to it.
    const int queriesBefore = otherDevice->queries;

    const auto chosen = Find<AudioUnit>()(units, CaptureType::CAPTURE_AUDIO_VIDEO);
    EXPECT_FALSE(chosen.IsComplete());
    EXPECT_FALSE(chosen.device);
    EXPECT_EQ(otherDevice->queries, queriesBefore);

    // An empty list and a capture type without bits both give an empty unit, not an exception.
    EXPECT_FALSE((Find<AudioUnit>()({}, CaptureType::CAPTURE_AUDIO).IsComplete()));
    EXPECT_FALSE((Find<AudioUnit>()(units, static_cast<CaptureType::Values>(0)).IsComplete()));
}

TEST_F(CaptureUnitTest, MuxedDeviceServesAudioAndVideoFromDifferentPairs)
{
    // The video pair comes first, so the audio search has to pass over a pair with the right
    // device and the wrong settings type.
    const std::vector<HostUnit> units{HostUnit(device, video), HostUnit(device, audio)};
    const AudioUnit audioUnit = Find<AudioUnit>()(units, CaptureType::CAPTURE_AUDIO);
    const VideoUnit videoUnit = Find<VideoUnit>()(units, CaptureType::CAPTURE_VIDEO);
    EXPECT_EQ(audioUnit.settings, audio);
    EXPECT_EQ(videoUnit.settings, video);
    // Both units share one device object, although they came from different pairs.
    EXPECT_EQ(audioUnit.device, videoUnit.device);
}

TEST(CaptureDeviceTest, DevicesCompareByIdentifierOnly)
{
    const SP<FakeDevice> a(new FakeDevice("usb-1", CaptureType::CAPTURE_VIDEO));
    // Has the same identifier but another capture type, so equality here shows that the type is
    // ignored. otherCase below differs in letter case alone and must compare unequal.
    const SP<FakeDevice> sameId(new FakeDevice("usb-1", CaptureType::CAPTURE_AUDIO));
    const SP<FakeDevice> otherCase(new FakeDevice("USB-1", CaptureType::CAPTURE_VIDEO));
    const ICaptureDevice& first = *a;
    EXPECT_TRUE(first == *sameId);
    // Compared both ways round because the static types differ: one side is the interface, the
    // other the fake.
    EXPECT_TRUE(*sameId == first);
    EXPECT_FALSE(first == *otherCase);
    EXPECT_EQ(first.GetPriority(), 0);
    EXPECT_FALSE(FakeVideoSettings().IsDefault());
}

} // namespace
} // namespace KorosTest
