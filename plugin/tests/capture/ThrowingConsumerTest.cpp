/*
 * Runs a capture session whose consumers throw from their first hundred notifications, and checks
 * that each exception costs only the pass it escaped from. The parameterised test picks the audio
 * or video types and hands over to capture, which attaches a throwing and a counting consumer to
 * the one stream, lets the simulation run by itself and shuts the session down. The two consumers'
 * records are then compared event by event. Last, the error log is polled and parsed, since the
 * capture queue may write its final count after the session has gone.
 */
#include "SessionRecorder.h"
#include "SimulatedCapture.h"

#include "support/LogCapture.h"

#include "CaptureAVF/CaptureSession/CaptureSession.h"
#include "CaptureAVF/CaptureStreams/Implementation/SerialCaptureQueue.h"

#include <Interfaces/CaptureType.h>
#include <Interfaces/ICaptureStreamObserver.h>
#include <Proc/IDataAudio.h>
#include <Proc/IDataVideo.h>

#include <Platform/Simulated/Simulation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Koros::CaptureType;
using Koros::AVF::CaptureSession;
using KorosPlatform::Fault;
using KorosTest::HostUnit;
using KorosTest::LogCapture;
using KorosTest::SessionRecorder;
using Pellix::SP;
using Pellix::Proc::IDataAudio;
using Pellix::Proc::IDataVideo;

// Used both for the throw and for the log checks, so the text that the queue logs can be compared
// exactly.
constexpr const char* REFUSAL = "the consumer refuses this notification";

enum class Notification { Frame, Skipped, DecodeError };

// A host consumer that records what its stream delivers and throws from the first `throws` calls of one
// kind of notification. Calls arrive on the capture queue; the test reads from its own thread.
template<class D>
class RecordingConsumer : public Koros::ICaptureStreamObserver<D> {
public:
    // Two events are equal when kind and frame address agree. Decode errors carry no frame, so
    // they compare by kind alone.
    struct Event {
        Notification kind;
        const D* frame;
        bool operator==(const Event&) const = default;
    };

    // With the default arguments nothing is thrown and the consumer just records.
    explicit RecordingConsumer(Notification throwsFrom = Notification::Frame, int throws = 0)
        : m_throwsFrom(throwsFrom), m_throwsLeft(throws)
    {
    }

    void OnFrame(const SP<const D>& frame) override { receive({Notification::Frame, frame.get()}, frame); }
    void OnFrameSkipped(const SP<const D>& frame) override { receive({Notification::Skipped, frame.get()}, frame); }
    void OnDecodeError() override { receive({Notification::DecodeError, nullptr}, nullptr); }
    void OnTerminate() override
    {
        // Terminations are only counted: they neither throw nor use up a throw, whatever kind of
        // notification the consumer refuses.
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_terminations;
        m_changed.notify_all();
    }

    // False when `count` events were not received (not counting those it threw from) within a generous while.
    bool waitForReceived(std::size_t count) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked under the lock before waiting, so events that arrived before
        // this call count too.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_received.size() >= count; });
    }

    std::vector<Event> received() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

    int throwsLeft() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_throwsLeft;
    }

    int terminations() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_terminations;
    }

private:
    // All notifications come through here. One of the refused kind uses up a throw and leaves no
    // trace in the record, so received() holds just what was accepted. With 100 throws and 130
    // matching calls, the record ends with 30 events.
    void receive(const Event& event, const SP<const D>& frame)
    {
        // Held through the throw as well; unwinding releases it, so the next notification and the
        // test's thread are not blocked.
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (event.kind == m_throwsFrom && m_throwsLeft > 0) {
            --m_throwsLeft;
            throw std::runtime_error(REFUSAL);
        }
        m_received.push_back(event);
        // Kept, so that no later frame can reuse the address of one compared by identity.
        m_frames.push_back(frame);
        m_changed.notify_all();
    }

    const Notification m_throwsFrom;
    mutable std::mutex m_mutex;
    // Mutable like the mutex, because the const waitForReceived waits on it.
    mutable std::condition_variable m_changed;
    int m_throwsLeft;
    std::vector<Event> m_received;
    std::vector<SP<const D>> m_frames;
    int m_terminations = 0;
};

// A count line of a capture queue's exception log, "<n> more exception(s) escaped blocks on dispatch queue
// "<label>" in <seconds> s; the last: <what>": n and what, or nothing for any other line.
struct ExceptionCount {
    int more;
    std::string last;
};

// Reads the number first, because the wording depends on it: 1 needs "exception", 2 and above need
// "exceptions". The rest has to match the label and the layout exactly, so a count from another
// queue gives nothing.
std::optional<ExceptionCount> ParseExceptionCount(const std::string& line, const std::string& label)
{
    int more = 0;
    const char* const end = line.data() + line.size();
    const auto [afterNumber, error] = std::from_chars(line.data(), end, more);
    // A line that starts with text, such as the one for the first exception, fails here, as does a
    // number too large for int.
    if (error != std::errc() || more <= 0) {
        return std::nullopt;
    }
    const std::string head = std::string(more == 1 ? " more exception" : " more exceptions") +
                             " escaped blocks on dispatch queue \"" + label + "\" in ";
    const std::string rest(afterNumber, end);
    const std::size_t seconds = head.size();
    // Searched from the end of the head, so that a label containing the same words could not be
    // taken for the tail.
    const std::size_t tail = rest.find(" s; the last: ", seconds);
    // The seconds must be digits and points right up to the tail, with one digit after the point.
    // In "1.0 s; the last: " the character two before the tail is the point, so it passes; "1 s"
    // and "1.00 s" do not.
    if (rest.compare(0, head.size(), head) != 0 || tail == std::string::npos ||
        rest.find_first_not_of("0123456789.", seconds) != tail || rest[tail - 2] != '.') {
        return std::nullopt;
    }
    return ExceptionCount{more, rest.substr(tail + std::string(" s; the last: ").size())};
}

struct ThrowingCase {
    const char* name;
    int captureType;
    Notification throwsFrom;
    // The platform fault that turns frames into the refused kind of notification; empty where
    // ordinary frames are refused.
    std::optional<Fault> fault;
    // Decides which consumer asks for its stream first, and with it which expectation on the two
    // records applies.
    bool throwerFirst;
};

// Without this, googletest would print the bytes of the struct for a failing case.
void PrintTo(const ThrowingCase& test, std::ostream* out)
{
    *out << test.name;
}

constexpr int THROWING_CALLS = 100;
// How many notifications the thrower has to accept once its throws are used up, so a run needs at
// least 100 + 30 = 130 of them.
constexpr std::size_t LATER_CALLS = 30;

class ThrowingConsumerTest : public KorosTest::SimulatedCaptureTest,
                             public testing::WithParamInterface<ThrowingCase> {
protected:
    void SetUp() override
    {
        // The base comes first because it gives the simulation devices of its own, which this
        // fixture's must follow.
        KorosTest::SimulatedCaptureTest::SetUp();
        // A small, fast camera, so that a hundred frames take well under a second.
        using KorosPlatform::DeviceSpec;
        using KorosPlatform::FormatSpec;
        simulation().setDevices({
            DeviceSpec{"cam", "Camera", {kCMMediaType_Video}, {FormatSpec::video(160, 120, {{1, 120}})}},
            DeviceSpec{"mic", "Microphone", {kCMMediaType_Audio}, {FormatSpec::audio(48000, 2)}},
        });
        // At 5 ms a buffer, the 130 notifications needed take about 0.65 s of audio.
        simulation().setAudioBufferDuration(CMTimeMake(5, 1000));
    }

    template<class D, class Stream, class Provider>
    void capture(const ThrowingCase& test, Provider SessionRecorder::Started::*provider);
};

// One body serves both media. D and Stream are named by the caller, while Provider is deduced from
// the pointer to the member of Started that holds the audio or the video provider.
template<class D, class Stream, class Provider>
void ThrowingConsumerTest::capture(const ThrowingCase& test, Provider SessionRecorder::Started::*provider)
{
    // The consumers and the log outlive the block below, so they can still be called during the
    // shutdown and examined after it.
    RecordingConsumer<D> thrower(test.throwsFrom, THROWING_CALLS);
    RecordingConsumer<D> counter;
    std::vector<RecordingConsumer<D>*> consumers{&thrower, &counter};
    if (!test.throwerFirst) {
        std::reverse(consumers.begin(), consumers.end());
    }
    LogCapture log;
    {
        SessionRecorder recorder;
        SP<Koros::ICaptureSession> session = CaptureSession::Create(
            Initializer({Unit(test.captureType == CaptureType::CAPTURE_VIDEO ? "cam" : "mic", test.captureType)}));
        std::vector<SP<Stream>> streams;
        // Taken inside the start notification, so that both see every notification from the first on.
        recorder.onStarted([&](const SessionRecorder::Started& started) {
            // Streams are requested in the order of consumers; the comparisons at the end rely on
            // notifications being delivered in that order.
            for (RecordingConsumer<D>* consumer : consumers) {
                streams.push_back((started.*provider)->GetStream("stream", consumer));
            }
        });
        if (test.fault) {
            simulation().setFault(*test.fault, true);
        }
        // From here the simulation produces buffers by itself, so the faults and the start handler
        // have to be in place already.
        simulation().setManualMode(false);
        session->run(&recorder);
        ASSERT_TRUE(recorder.waitForStarted());

        // Waiting on the thrower is enough: it accepts nothing until all its throws are spent, so
        // 30 accepted events imply the hundred exceptions.
        EXPECT_TRUE(thrower.waitForReceived(LATER_CALLS)) << "the thrower received " << thrower.received().size()
                                                          << " notifications after it had thrown "
                                                          << THROWING_CALLS - thrower.throwsLeft() << " times";
        session->shutdown();
        ASSERT_TRUE(recorder.waitForStopped());
        // An exception from a consumer must not reach the session's observer as a capture error.
        EXPECT_TRUE(recorder.errors().empty());
        // Providers, streams and session are all let go here, so that the capture queue can end
        // and write its last count while the log is still being captured.
        recorder.forgetProviders();
        streams.clear();
        session.reset();
    }
    simulation().setManualMode(true);

    // From here both records are final, so they can be compared whole without racing against new
    // notifications.
    EXPECT_EQ(thrower.throwsLeft(), 0);
    EXPECT_EQ(thrower.terminations(), 1);
    EXPECT_EQ(counter.terminations(), 1);
    const auto thrown = thrower.received();
    const auto counted = counter.received();
    for (const auto& event : thrown) {
        EXPECT_EQ(event.kind, test.throwsFrom);
    }
    if (test.throwerFirst) {
        // Each exception ended its pass before the counter; every later notification reached both.
        EXPECT_EQ(counted, thrown);
    } else {
        // The counter, first, received every notification; the thrower every one after its last throw.
        ASSERT_EQ(counted.size(), thrown.size() + THROWING_CALLS);
        // Skips the hundred events that only the counter accepted. If the thrower holds 30, the
        // counter holds 130, and its events 100 to 129 must be the same frames in the same order.
        EXPECT_TRUE(std::equal(thrown.begin(), thrown.end(), counted.begin() + THROWING_CALLS));
    }

    // The first exception is written in full, the others are counted; the count held back is written at
    // the latest when the capture queue goes, shortly after the session.
    const std::string label = std::string(Koros::AVF::SerialCaptureQueue::LABEL_PREFIX) +
                              (test.captureType == CaptureType::CAPTURE_VIDEO ? ".video.queue" : ".audio.queue");
    std::vector<std::string> lines;
    int countedMore = 0;
    // Up to 500 rounds of 10 ms, about 5 s. Each round reads the whole log again, so the lines and
    // the sum start afresh; otherwise earlier lines would be counted twice.
    for (int attempt = 0; attempt < 500 && countedMore < THROWING_CALLS - 1; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines.clear();
        countedMore = 0;
        for (const std::string& line : log.messages(google::GLOG_ERROR)) {
            if (line.find("dispatch queue") == std::string::npos) {
                continue;
            }
            lines.push_back(line);
            if (const auto count = ParseExceptionCount(line, label); count && count->last == REFUSAL) {
                countedMore += count->more;
            }
        }
    }
    // Stops here when nothing was logged, since the next check reads the first line.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Exception escaped a block on dispatch queue \"" + label + "\": " + REFUSAL +
                            " (further ones are counted once a second)");
    // The first exception has its own line, so the count lines together must account for the other
    // 99, however they are split.
    EXPECT_EQ(countedMore, THROWING_CALLS - 1);
    // One line a second at most: the hundred exceptions came within a few seconds.
    EXPECT_LE(lines.size(), 6u) << testing::PrintToString(lines);
}

TEST_P(ThrowingConsumerTest, EachExceptionEndsItsPassOnlyAndEveryLaterNotificationReachesBothConsumers)
{
    const ThrowingCase& test = GetParam();
    if (test.captureType == CaptureType::CAPTURE_VIDEO) {
        // The member pointer selects the provider that matches the data and stream types; the
        // three have to agree.
        capture<IDataVideo, Pellix::Proc::IStreamVideo>(test, &SessionRecorder::Started::video);
    } else {
        capture<IDataAudio, Pellix::Proc::IStreamAudio>(test, &SessionRecorder::Started::audio);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Notifications, ThrowingConsumerTest,
    testing::Values(
        ThrowingCase{"VideoFramesThrowerFirst", CaptureType::CAPTURE_VIDEO, Notification::Frame, std::nullopt, true},
        ThrowingCase{"VideoFramesThrowerSecond", CaptureType::CAPTURE_VIDEO, Notification::Frame, std::nullopt, false},
        ThrowingCase{"SkippedFrames", CaptureType::CAPTURE_VIDEO, Notification::Skipped, Fault::DropVideoBuffers, true},
        ThrowingCase{"DecodeErrors", CaptureType::CAPTURE_VIDEO, Notification::DecodeError, Fault::PixelBufferLockFails,
                     true},
        ThrowingCase{"AudioBuffersThrowerFirst", CaptureType::CAPTURE_AUDIO, Notification::Frame, std::nullopt, true},
        ThrowingCase{"AudioBuffersThrowerSecond", CaptureType::CAPTURE_AUDIO, Notification::Frame, std::nullopt, false}),
    [](const testing::TestParamInfo<ThrowingCase>& info) { return std::string(info.param.name); });

} // namespace
