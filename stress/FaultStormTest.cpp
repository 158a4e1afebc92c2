/*
 * Puts a simulated camera and microphone through many short capture sessions, each with one
 * randomly chosen fault or none, and checks that every run ends as that fault demands. Injection
 * predicts the outcome and the error line, SessionWitness and RunStreams record what the session
 * really does, and ConfigurationBalance checks the calls made on the simulated platform. A run
 * goes from setting the fault through run, shutdown and the release of all references to a
 * comparison with object counts taken before the first run. The simulation and the log are shared
 * by all runs, so each run clears them first and takes its fault back.
 */
#include "support/CaptureHost.h"
#include "support/CaptureRigTest.h"
#include "support/Figures.h"
#include "support/LogRecorder.h"
#include "support/SessionWitness.h"
#include "support/StreamWitness.h"
#include "support/StressScale.h"
#include "support/WaitFor.h"
#include "support/Watchdog.h"

#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>

#include <Platform/AVFoundation/AVCaptureDevice.h>
#include <Platform/Foundation/NSObject.h>
#include <Platform/Simulated/Simulation.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace KorosStress {
namespace {

using KorosPlatform::Fault;
using KorosPlatform::Simulation;
using Pellix::SP;
using Pellix::Proc::IStreamAudio;
using Pellix::Proc::IStreamVideo;

constexpr std::uint32_t WIDTH = 160;
constexpr std::uint32_t HEIGHT = 120;
const std::string CAMERA_ID = "fault-camera";
const std::string MICROPHONE_ID = "fault-microphone";

// These lines are compared by address as well as by text: expectedLine returns a pointer to one of
// them and SESSION_LINES holds the same pointers, so each must stay a single object.
const std::string CANT_ADD = "Can't add AVF device as input into capture session";
const std::string CANT_CONFIGURE = "Can't configure AVF device as input into capture session";
const std::string CANT_LOCK = "Can't lock base address";
const std::string UNSUPPORTED_COLORSPACE = "Unsupported colorspace";
// The plug-in's error lines that a capture session can lead to.
const std::array<const std::string*, 4> SESSION_LINES{&CANT_ADD, &CANT_CONFIGURE, &CANT_LOCK, &UNSUPPORTED_COLORSPACE};

// The test casts random() % 3 to this type, so the values must stay 0 to 2, or the modulus must
// change with them.
enum class Media { Audio, Video, Both };

// One run of the storm: an injected fault (or none) and the media the session captures.
struct Injection {
    bool injected;
    // Means nothing when injected is false; is() checks both.
    Fault fault;
    Media media;

    bool hasVideo() const { return media != Media::Audio; }
    bool hasAudio() const { return media != Media::Video; }
    bool is(Fault other) const { return injected && fault == other; }

    // Whether run must report one configuration error.
    bool failsConfiguration() const
    {
        if (!injected) {
            return false;
        }
        switch (fault) {
        case Fault::NilDeviceInput:
        case Fault::CanAddInputRefused:
        case Fault::CanAddOutputRefused:
        case Fault::LockForConfigurationRefused:
        case Fault::AddInputThrows:
        case Fault::SetActiveFormatThrows:
            return true;
        // Only a run with video is expected to fail here; with audio alone the session must start
        // normally.
        case Fault::SetActiveVideoMinFrameDurationThrows:
            return hasVideo();
        // The other faults leave the configuration intact and show, if at all, once the session
        // has started.
        default:
            return false;
        }
    }

    // The plug-in's error line the run must write (at least once for the per-frame ones); none when empty.
    const std::string* expectedLine() const
    {
        if (is(Fault::AddInputThrows)) {
            return &CANT_ADD;
        }
        // A throwing active format is expected to give this line for audio too, a throwing frame
        // duration only with video.
        if (is(Fault::SetActiveFormatThrows) || (is(Fault::SetActiveVideoMinFrameDurationThrows) && hasVideo())) {
            return &CANT_CONFIGURE;
        }
        if (is(Fault::PixelBufferLockFails) && hasVideo()) {
            return &CANT_LOCK;
        }
        if (is(Fault::NonBGRABuffers) && hasVideo()) {
            return &UNSUPPORTED_COLORSPACE;
        }
        // A failed configuration can end here as well: a refused lock must report its error
        // through the observer but write none of the four lines.
        return nullptr;
    }
};

// The position gives the run its name, so "fault-5" is AddInputThrows. Adding or moving an entry
// also changes which faults the fixed seed picks.
constexpr std::array<Fault, 14> FAULTS{
    Fault::NilDeviceInput,         Fault::CanAddInputRefused,
    Fault::CanAddOutputRefused,    Fault::CanSetSessionPresetRefused,
    Fault::LockForConfigurationRefused, Fault::AddInputThrows,
    Fault::SetActiveFormatThrows,  Fault::SetActiveVideoMinFrameDurationThrows,
    Fault::PixelBufferLockFails,   Fault::NonBGRABuffers,
    Fault::DropVideoBuffers,       Fault::RuntimeError,
    Fault::DelayedStart,           Fault::DelayedStop,
};

// The streams one run's observer takes when the session starts (on the session's queue).
class RunStreams {
public:
    void take(const AudioProvider& audio, const VideoProvider& video)
    {
        // take runs on the session's queue and release on the test's thread, so the lock guards
        // the two stream pointers.
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A provider is empty when the session does not capture that medium; its stream then stays
        // empty too.
        if (audio) {
            m_audio = audio->GetStream("fault-storm", &m_audioWitness);
        }
        if (video) {
            m_video = video->GetStream("fault-storm", &m_videoWitness);
        }
    }

    const StreamWitness<IStreamAudio>& audio() const { return m_audioWitness; }
    const StreamWitness<IStreamVideo>& video() const { return m_videoWitness; }

    // The test's releases; the witnesses outlive them.
    std::int64_t release()
    {
        SP<IStreamAudio> audio;
        SP<IStreamVideo> video;
        {
            // The pointers are only swapped out under the lock. The streams are let go after it,
            // so that whatever their release sets off does not run with the mutex held.
            const std::lock_guard<std::mutex> lock(m_mutex);
            audio.swap(m_audio);
            video.swap(m_video);
        }
        audio.reset();
        video.reset();
        // Told only after the test's references are gone, so the violations read next cover the
        // release as well.
        m_audioWitness.released();
        m_videoWitness.released();
        return m_audioWitness.violations() + m_videoWitness.violations();
    }

private:
    std::mutex m_mutex;
    SP<IStreamAudio> m_audio;
    SP<IStreamVideo> m_video;
    // Declared after the streams, the witnesses are destroyed before them. The streams were given
    // their addresses, so release must run before this object goes.
    StreamWitness<IStreamAudio> m_audioWitness;
    StreamWitness<IStreamVideo> m_videoWitness;
};

// Configuration calls of the run that must come in pairs.
struct ConfigurationBalance {
    int begins = 0;
    int commits = 0;
    int locks = 0;
    int refusedLocks = 0;
    int unlocks = 0;
    int unlocksWithoutLock = 0;

    static ConfigurationBalance of(const std::vector<KorosPlatform::ConfigurationCall>& calls)
    {
        ConfigurationBalance balance;
        for (const auto& call : calls) {
            if (call.method == "beginConfiguration") {
                ++balance.begins;
            } else if (call.method == "commitConfiguration") {
                // Only a commit logged without a value counts; any other leaves begins ahead and
                // the run unbalanced.
                balance.commits += call.value.empty() ? 1 : 0;
            } else if (call.method == "lockForConfiguration") {
                ++balance.locks;
                balance.refusedLocks += call.value == "refused" ? 1 : 0;
            } else if (call.method == "unlockForConfiguration") {
                ++balance.unlocks;
                balance.unlocksWithoutLock += call.value == "not locked" ? 1 : 0;
            }
        }
        return balance;
    }

    // Every configuration committed; every lock, the refused ones included, given back once; no unlock
    // of a device that was not locked except after a refused lock.
    bool balanced() const
    {
        // One refused lock that is given back makes locks, unlocks, refusedLocks and
        // unlocksWithoutLock all 1, which balances. Without the unlock it is 1 lock against 0
        // unlocks, which does not. Only totals are compared, not the order of the calls.
        return begins == commits && locks == unlocks && unlocksWithoutLock == refusedLocks;
    }
};

class FaultStormTest : public CaptureRigTest {
protected:
    void SetUp() override
    {
        setUpRig({CAMERA_ID, "Fault Camera", MICROPHONE_ID, WIDTH, HEIGHT, 1000, std::chrono::milliseconds(1)});
    }

    std::vector<HostUnit> unitsFor(Media media) const
    {
        switch (media) {
        case Media::Audio:
            return {m_audio};
        case Media::Video:
            return {m_video};
        case Media::Both:
            break;
        }
        return {m_audio, m_video};
    }
};

TEST_F(FaultStormTest, EveryInjectedFaultGivesOneConfigurationErrorOrACleanStartAndLeavesNothingBehind)
{
    const int runs = PerBuild(1000, 1000, 1000);
    Watchdog watchdog("fault-storm", std::chrono::seconds(55));
    // With a fixed seed, run N gets the same fault and media each time, so a failing run can be
    // repeated. Each run draws exactly twice, the fault first and then the media.
    std::mt19937 random(77);
    Simulation& simulation = Simulation::instance();
    LogRecorder log;
    // Taken after the rig is set up and before the first session, so the rig's own objects belong
    // to the baseline.
    const auto hostBaseline = hostCounts();
    const std::int64_t platformBaseline = NSObject::liveObjectCount();

    // This and cleanStarts count the branch a run was expected to take, so together they give the
    // number of runs.
    int configurationErrors = 0;
    int cleanStarts = 0;
    int runtimeErrors = 0;
    int wrongOutcomes = 0;
    int wrongLines = 0;
    int unbalanced = 0;
    int leftLocked = 0;
    int leaks = 0;
    std::int64_t streamViolations = 0;
    std::int64_t decodeErrors = 0;
    std::int64_t skippedFrames = 0;

    int run = 0;
    for (; run < runs; ++run) {
        // Gives 0 to 14: 0 to 13 pick a fault, 14 means a run without one.
        const std::size_t choice = random() % (FAULTS.size() + 1);
        const bool injected = choice < FAULTS.size();
        const Injection injection{injected, injected ? FAULTS[choice] : Fault::NilDeviceInput,
                                  static_cast<Media>(random() % 3)};
        const std::string name = choice < FAULTS.size() ? "fault-" + std::to_string(choice) : "none";
        watchdog.step("run " + std::to_string(run) + " " + name);

        simulation.clearConfigurationLog();
        log.clear();
        // Set before the session is created, so that creation and configuration already meet the
        // fault.
        if (injection.injected) {
            simulation.setFault(injection.fault, true);
        }
        // Declared before the witness, whose callback holds a reference to it, so it is destroyed
        // after the witness.
        RunStreams streams;
        SessionWitness witness([&streams](const AudioProvider& audio, const VideoProvider& video) { streams.take(audio, video); });
        std::vector<HostUnit> units = unitsFor(injection.media);
        SP<Koros::ICaptureSession> session = m_host.createSession(units);
        session->run(&witness);

        // Configuration errors arrive on this thread before run returns.
        const int errorsAfterRun = witness.configurationErrors();
        bool rightOutcome = witness.configurationErrorsOn(std::this_thread::get_id());
        if (injection.failsConfiguration()) {
            rightOutcome = rightOutcome && errorsAfterRun == 1;
            ++configurationErrors;
        } else {
            // The && chain skips the remaining waits once something is wrong, so a bad run does
            // not sit through every time limit.
            rightOutcome = rightOutcome && errorsAfterRun == 0 && witness.waitForStarted();
            // What a started session shows for the fault: frames, decode errors, skipped frames or a
            // runtime error.
            if (injection.is(Fault::RuntimeError)) {
                rightOutcome = rightOutcome && witness.waitForRuntimeError();
            }
            if (injection.hasVideo()) {
                const auto& video = streams.video();
                if (injection.is(Fault::PixelBufferLockFails)) {
                    rightOutcome = rightOutcome && WaitFor([&] { return video.decodeErrors() > 0; });
                } else if (injection.is(Fault::DropVideoBuffers)) {
                    rightOutcome = rightOutcome && WaitFor([&] { return video.skipped() > 0; });
                } else {
                    // Covers NonBGRABuffers as well: frames must still arrive although the
                    // colorspace line is written.
                    rightOutcome = rightOutcome && WaitFor([&] { return video.frames() > 0; });
                }
            }
            if (injection.hasAudio()) {
                // Audio must flow whatever the fault does to the video.
                rightOutcome = rightOutcome && WaitFor([&] { return streams.audio().frames() > 0; });
            }
            ++cleanStarts;
        }

        session->shutdown();
        // The wait stands first so that it runs even when the outcome is already wrong: the
        // session has to stop before it is let go. This holds after a failed configuration too.
        rightOutcome = witness.waitForStopped() && rightOutcome;
        // The test's reference must be the last one, so that the reset below really destroys the
        // session.
        EXPECT_EQ(session->GetRefCount(), 1);
        session.reset();
        units.clear();
        witness.sessionDestroyed();
        // Withdrawn only now, so that shutdown and destruction also ran under the fault. The
        // simulation is a single instance, and a fault left on would reach the next runs.
        if (injection.injected) {
            simulation.setFault(injection.fault, false);
        }
        // Streams are let go after the session is destroyed, so each run also covers streams that
        // outlive their session.
        streamViolations += streams.release();
        decodeErrors += streams.video().decodeErrors();
        skippedFrames += streams.video().skipped();
        runtimeErrors += witness.runtimeErrors();
        witness.forgetProviders();

        // Nothing may have been added during shutdown, and decode errors, skipped frames and
        // runtime errors are allowed only under the fault that causes them.
        rightOutcome = rightOutcome && witness.configurationErrors() == errorsAfterRun && witness.stopped() == 1 &&
                       witness.lateCallbacks() == 0 &&
                       witness.runtimeErrors() == (injection.is(Fault::RuntimeError) ? 1 : 0) &&
                       (injection.is(Fault::PixelBufferLockFails) || streams.video().decodeErrors() == 0) &&
                       (injection.is(Fault::DropVideoBuffers) || streams.video().skipped() == 0);
        if (!rightOutcome) {
            ++wrongOutcomes;
        }
        EXPECT_TRUE(rightOutcome) << "run " << run << ": " << name << ", media " << static_cast<int>(injection.media);

        // The right line, and none of the others.
        bool rightLines = true;
        for (const std::string* line : SESSION_LINES) {
            const std::size_t count = log.count(google::GLOG_ERROR, *line);
            // With AddInputThrows, CANT_ADD must appear exactly once and the other three not at
            // all. A null expectedLine matches no entry, so all four must then be absent.
            if (line == injection.expectedLine()) {
                const bool perFrame = line == &CANT_LOCK || line == &UNSUPPORTED_COLORSPACE;
                rightLines = rightLines && (perFrame ? count >= 1 : count == 1);
            } else {
                rightLines = rightLines && count == 0;
            }
        }
        if (!rightLines) {
            ++wrongLines;
        }
        EXPECT_TRUE(rightLines) << "run " << run << ": " << name << " wrote the wrong lines";

        // Read after the session is gone, so that its closing calls are in the log too.
        const ConfigurationBalance balance = ConfigurationBalance::of(simulation.configurationLog());
        if (!balance.balanced()) {
            ++unbalanced;
        }
        EXPECT_TRUE(balance.balanced()) << "run " << run << ": " << name;
        const bool locked = simulation.deviceWithUniqueID(CAMERA_ID)->isLockedForConfiguration() ||
                            simulation.deviceWithUniqueID(MICROPHONE_ID)->isLockedForConfiguration();
        if (locked) {
            ++leftLocked;
        }
        EXPECT_FALSE(locked) << "run " << run << ": " << name;

        // Polled, since the last objects may go a little later. The counts must equal the
        // baseline, so a drop below it fails as well.
        const bool released = WaitFor([&] {
            return hostCounts() == hostBaseline && m_host.chronometerOwnersBesidesHost() == 0 &&
                   NSObject::liveObjectCount() == platformBaseline;
        });
        if (!released) {
            ++leaks;
        }
        EXPECT_TRUE(released) << "run " << run << ": " << name << " left objects behind";
        // Stops at the first bad run instead of repeating its messages up to a thousand times. The
        // increment counts that run too: a failure in run 4 is printed as 5 runs.
        if (testing::Test::HasFailure()) {
            ++run;
            break;
        }
    }

    Figures figures("fault-storm");
    figures.add("runs", static_cast<std::int64_t>(run))
        .add("fault-kinds", static_cast<std::int64_t>(FAULTS.size()))
        .add("configuration-errors", static_cast<std::int64_t>(configurationErrors))
        .add("clean-starts", static_cast<std::int64_t>(cleanStarts))
        .add("runtime-errors", static_cast<std::int64_t>(runtimeErrors))
        .add("decode-errors", decodeErrors)
        .add("skipped", skippedFrames)
        .add("wrong-outcomes", static_cast<std::int64_t>(wrongOutcomes))
        .add("wrong-lines", static_cast<std::int64_t>(wrongLines))
        .add("unbalanced", static_cast<std::int64_t>(unbalanced))
        .add("left-locked", static_cast<std::int64_t>(leftLocked))
        .add("stream-violations", streamViolations)
        .add("leaks", static_cast<std::int64_t>(leaks));
    figures.print();
    // Violations are summed over the runs and checked only here, so they don't end the loop early.
    EXPECT_EQ(streamViolations, 0);
}

} // namespace
} // namespace KorosStress
