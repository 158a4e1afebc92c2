#include "SessionRecorder.h"
#include "SimulatedCapture.h"

#include "CaptureAVF/CaptureDevices/CaptureDevice.h"
#include "CaptureAVF/CaptureSession/CaptureSession.h"
#include "CaptureAVF/CaptureSettings/AudioCaptureSettings.h"

#include <Interfaces/CaptureType.h>
#include <Proc/ImplNames.h>

#include <Platform/AVFoundation/AVCaptureDevice.h>
#include <Platform/Foundation/NSArray.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Koros::CaptureType;
using Koros::ICaptureDevice;
using Koros::ICaptureSession;
using Koros::ICaptureSettings;
using Koros::AVF::AudioCaptureSettings;
using Koros::AVF::CaptureDevice;
using Koros::AVF::CaptureSession;
using KorosTest::HostUnit;
using Pellix::SP;

// A device and a setting of another back end.
class ForeignSettings final : public ICaptureSettings {
public:
    // The supported medium is chosen by the test, so the setting can look suitable for a search in
    // everything but its type.
    explicit ForeignSettings(int captureType) : m_captureType(captureType) {}
    std::int32_t AddRef() const override { return m_refCount.AddRefImpl(); }
    std::int32_t GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    std::int32_t Release() const override
    {
        const std::int32_t remaining = m_refCount.ReleaseImpl();
        // The object deletes itself with its last reference and must therefore be made with new.
        // The remaining count is kept in a local because the member is gone by the time it is
        // returned.
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }
    std::string GetDisplayName() const override { return "foreign"; }
    int GetSupportedCaptureType() const override { return m_captureType; }

private:
    Pellix::RefCountImpl m_refCount;
    int m_captureType;
};

// Claims both audio and video, so a search cannot pass it over for lack of the right medium; only
// its belonging to another back end is left as a reason.
class ForeignDevice final : public ICaptureDevice {
public:
    std::int32_t AddRef() const override { return m_refCount.AddRefImpl(); }
    std::int32_t GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    std::int32_t Release() const override
    {
        const std::int32_t remaining = m_refCount.ReleaseImpl();
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }
    std::string GetDisplayName() const override { return "foreign"; }
    std::string GetID() const override { return "foreign"; }
    int GetSupportedCaptureType() const override { return CaptureType::CAPTURE_AUDIO_VIDEO; }
    std::vector<SP<ICaptureSettings>> GetAvailableSettings(int) const override { return {}; }
    std::string GetImplName() const override { return "foreign"; }

private:
    Pellix::RefCountImpl m_refCount;
};

// This back end's device, counting how often its settings are asked for.
class CountingDevice final : public CaptureDevice {
public:
    CountingDevice(AVCaptureDevice* device, int captureType) : CaptureDevice(device, captureType) {}
    std::vector<SP<ICaptureSettings>> GetAvailableSettings(int captureType) const override
    {
        // Counts the request and then forwards it, so the answer is the same as that of an
        // ordinary device.
        ++m_requests;
        return CaptureDevice::GetAvailableSettings(captureType);
    }
    // Mutable because the counted method is const.
    mutable std::atomic<int> m_requests{0};
};

// This back end's audio setting, marked default.
class DefaultAudioSettings final : public AudioCaptureSettings {
public:
    using AudioCaptureSettings::AudioCaptureSettings;
    // This flag is the one thing that sets the object apart from an ordinary audio setting.
    bool IsDefault() const override { return true; }
};

// A candidate pair as a host may list it, without the compatibility check of the unit's constructor.
HostUnit Unchecked(const SP<ICaptureDevice>& device, const SP<ICaptureSettings>& settings)
{
    HostUnit unit;
    unit.device = device;
    unit.settings = settings;
    return unit;
}

class CaptureSessionCreateTest : public KorosTest::SimulatedCaptureTest {
protected:
    // Whether the session holds `object` (one reference more than before Create).
    template<class Object>
    static bool Held(const SP<Object>& object, std::int32_t before)
    {
        // The difference must be exactly one: a temporary reference left behind during creation
        // would fail the check just as a missing one would.
        return object->GetRefCount() == before + 1;
    }

    // Runs the call and returns the text of the std::logic_error it raises. The throw_function
    // detail is present only when the exception was raised through Boost's throwing macro, so that
    // is required as well. An exception of another type is not caught and fails the test; if
    // nothing is raised, a failure is recorded and the text is empty.
    static std::string MessageOf(const std::function<void()>& create)
    {
        try {
            create();
        } catch (const std::logic_error& error) {
            EXPECT_NE(boost::get_error_info<boost::throw_function>(error), nullptr);
            return error.what();
        }
        ADD_FAILURE() << "nothing was raised";
        return {};
    }
};

// Unsuitable pairs stand before the right ones, so a search that stopped at the first entry, or
// checked only the device or only the setting, would choose wrongly.
TEST_F(CaptureSessionCreateTest, PicksTheFirstPairOfThisBackEndForEachMedium)
{
    const SP<ICaptureDevice> card = Device("card");
    const SP<ICaptureDevice> mic = Device("mic");
    const SP<ICaptureSettings> cardVideo = Setting(card, CaptureType::CAPTURE_VIDEO);
    const SP<ICaptureSettings> cardAudio = Setting(card, CaptureType::CAPTURE_AUDIO);
    const SP<ICaptureSettings> micAudio = Setting(mic, CaptureType::CAPTURE_AUDIO);
    const SP<ICaptureDevice> camera = Device("cam");
    const SP<ICaptureDevice> foreign(new ForeignDevice());
    const SP<ICaptureSettings> foreignAudio(new ForeignSettings(CaptureType::CAPTURE_AUDIO));

    const std::vector<HostUnit> units = {
        Unchecked(foreign, foreignAudio),      // another back end
        Unchecked(camera, micAudio),           // a device without audio
        HostUnit(card, cardVideo),             // video settings, skipped by the audio search
        HostUnit(card, cardAudio),             // the audio pair
        HostUnit(mic, micAudio),               // a second audio pair, ignored
        Unchecked(nullptr, micAudio),          // incomplete
    };
    // Taken after the list is filled, so the references held by the list belong to the baseline
    // and only those added by the session show up.
    const std::int32_t cardVideoCount = cardVideo->GetRefCount();
    const std::int32_t cardAudioCount = cardAudio->GetRefCount();
    const std::int32_t micAudioCount = micAudio->GetRefCount();
    const std::int32_t foreignCount = foreignAudio->GetRefCount();

    const SP<ICaptureSession> session = CaptureSession::Create(Initializer(units));
    ASSERT_TRUE(session);
    EXPECT_TRUE(Held(cardAudio, cardAudioCount));
    EXPECT_TRUE(Held(cardVideo, cardVideoCount));
    // The microphone's setting appears in three units, next to a camera, its own device and no
    // device, and none of them may win: the card's audio pair comes before the only valid one.
    EXPECT_EQ(micAudio->GetRefCount(), micAudioCount);
    EXPECT_EQ(foreignAudio->GetRefCount(), foreignCount);
    EXPECT_EQ(session->GetImplName(), Pellix::Proc::ImplNames::AV_FOUNDATION);
}

// No pair is no error: the session still starts, and reports a start in which both providers are
// null.
TEST_F(CaptureSessionCreateTest, AnEmptyListGivesASessionThatStartsWithoutProviders)
{
    const std::vector<HostUnit> units;
    // Declared first: the observer must outlive the session, which reports its stop when destroyed.
    KorosTest::SessionRecorder recorder;
    const SP<ICaptureSession> session = CaptureSession::Create(Initializer(units));
    session->run(&recorder);
    // The start is reported asynchronously, so the recorder's list may be read only after this
    // wait.
    ASSERT_TRUE(recorder.waitForStarted());
    const auto started = recorder.started();
    EXPECT_FALSE(started[0].audio);
    EXPECT_FALSE(started[0].video);
    // Both sides are compared as the same interface type, since the interfaces of one object can
    // lie at different addresses.
    EXPECT_EQ(started[0].session, dynamic_cast<const Koros::ICaptureSessionObservable*>(session.get()));
    EXPECT_EQ(simulation().configurationCallCount("addOutput"), 0);
    EXPECT_EQ(simulation().configurationCallCount("addInput"), 0);
    EXPECT_EQ(simulation().configurationCallCount("startRunning"), 1);
    EXPECT_TRUE(recorder.errors().empty());
}

// A setting marked default passes although the device does not list it. The request counter shows
// that the list is fetched all the same, and just once.
TEST_F(CaptureSessionCreateTest, DefaultSettingsAreAcceptedAfterTheDeviceListWasAskedFor)
{
    const NSRef<AVCaptureDevice> platformMic = simulation().deviceWithUniqueID("mic");
    const SP<CountingDevice> mic(new CountingDevice(platformMic.get(), CaptureType::CAPTURE_AUDIO));
    // A format the microphone does not list.
    const NSRef<AVCaptureDevice> platformCard = simulation().deviceWithUniqueID("card");
    AVCaptureDeviceFormat* const cardAudioFormat = platformCard->formats()->objectsOfType<AVCaptureDeviceFormat>()[1];
    const SP<AudioCaptureSettings> settings(new DefaultAudioSettings(cardAudioFormat));
    const std::vector<HostUnit> units = {Unchecked(mic, settings)};
    // Read after the unit is built, so only requests made by the creation itself are counted.
    const int requestsBefore = mic->m_requests.load();

    const SP<ICaptureSession> session = CaptureSession::Create(Initializer(units));
    EXPECT_TRUE(session);
    EXPECT_EQ(mic->m_requests.load(), requestsBefore + 1);
}

// A setting has to be the object that the device itself lists; one made separately from the same
// platform format does not count.
TEST_F(CaptureSessionCreateTest, EqualSettingsThatAreAnotherObjectAreRejected)
{
    const SP<ICaptureDevice> mic = Device("mic");
    const NSRef<AVCaptureDevice> platformMic = simulation().deviceWithUniqueID("mic");
    AVCaptureDeviceFormat* const format = platformMic->formats()->objectsOfType<AVCaptureDeviceFormat>()[0];
    const SP<ICaptureSettings> lookalike = AudioCaptureSettings::Create(format);
    // Equal names show that the two settings describe the same format, which leaves identity as
    // the reason for the rejection below.
    ASSERT_EQ(lookalike->GetDisplayName(), Setting(mic, CaptureType::CAPTURE_AUDIO)->GetDisplayName());
    const std::vector<HostUnit> units = {Unchecked(mic, lookalike)};

    const std::string message = MessageOf([&] { CaptureSession::Create(Initializer(units)); });
    // Finding the text at position 0 means the message starts with it; whatever follows the first
    // line is left open.
    EXPECT_EQ(message.rfind("Incompatible device and settings\n", 0), 0u) << message;
}

// Two things can be wrong at once here, and the message tells which check ran first.
TEST_F(CaptureSessionCreateTest, TheChronometerIsCheckedAfterTheSearches)
{
    const SP<ICaptureDevice> mic = Device("mic");
    const NSRef<AVCaptureDevice> platformMic = simulation().deviceWithUniqueID("mic");
    const SP<ICaptureSettings> lookalike =
        AudioCaptureSettings::Create(platformMic->formats()->objectsOfType<AVCaptureDeviceFormat>()[0]);
    const std::vector<HostUnit> incompatible = {Unchecked(mic, lookalike)};
    const std::vector<HostUnit> none;
    // From here on the chronometer handed to the session is null.
    m_chronometer.reset();

    // The incompatible pair is reported although the chronometer is missing too. With an empty
    // list the searches have nothing to refuse, and the null chronometer is what remains to be
    // reported.
    EXPECT_EQ(MessageOf([&] { CaptureSession::Create(Initializer(incompatible)); }).rfind("Incompatible device and settings\n", 0), 0u);
    EXPECT_EQ(MessageOf([&] { CaptureSession::Create(Initializer(none)); }).rfind("NotNull can not initialized by null\n", 0), 0u);
}

} // namespace
