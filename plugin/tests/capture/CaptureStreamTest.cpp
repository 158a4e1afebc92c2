/*
 * Runs one stream splitter with audio and then video data and checks what its observers hear, in
 * which order, and when they hear nothing. The fixture gives each test a fresh splitter with its
 * description already set; a test requests streams, ties each to an observer, pushes frames and
 * notifications into the splitter, and reads the outcome from mock expectations, counters or
 * reference counts. Two tests use a subclass that signals or stops inside a pass, so that a
 * release or termination on another thread lands at a known moment. Observers are declared before
 * the streams that call them, so at scope end the streams go first.
 */
#include "Interleaving.h"
#include "MediaFactory.h"
#include "StreamMocks.h"

#include <Interfaces/StreamSplitter.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using KorosTest::MediaFactory;
using KorosTest::MockStreamObserver;
using Pellix::SP;
using testing::InSequence;
using testing::NiceMock;
using testing::Invoke;
using testing::Ref;
using testing::StrictMock;

// The strict mock fails a test on any callback without an expectation. Tests that declare an
// observer and expect nothing therefore still check that it stays silent, also when its stream is
// released at scope end.
template<class T>
class CaptureStreamTest : public testing::Test {
protected:
    using Data = Koros::StreamData<T>;
    using Observer = StrictMock<MockStreamObserver<Data>>;

    // Runs after the member initializers, so both members exist. Without this call every GetStream
    // on the fixture's splitter would return an empty pointer, as the undescribed splitter below
    // shows.
    CaptureStreamTest() { m_splitter->SetFormatCodec(m_description); }

    const SP<Koros::StreamFormatCodec<T>> m_description = MediaFactory<T>::Description();
    // The fixture holds one reference, the starting point for the counts below: each live stream
    // adds one. It is not const because the last test drops it.
    SP<Koros::StreamSplitter<T>> m_splitter{new Koros::StreamSplitter<T>()};
};

using Media = testing::Types<Pellix::Proc::IStreamAudio, Pellix::Proc::IStreamVideo>;
// Compiles and runs each typed test once per stream type, which the test body sees as TypeParam.
TYPED_TEST_SUITE(CaptureStreamTest, Media);

TYPED_TEST(CaptureStreamTest, AStreamCarriesItsNameAndTheProvidersDescription)
{
    typename TestFixture::Observer observer;
    const SP<TypeParam> stream = this->m_splitter->GetStream("recorder", &observer);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->GetName(), "recorder");
    // Compares addresses: the stream must hand out the very object given to the splitter, not an
    // equal copy.
    EXPECT_EQ(stream->GetFormatCodec().get(), this->m_description.get());
    EXPECT_FALSE(stream->IsTerminated());
}

TYPED_TEST(CaptureStreamTest, RequestsThatGetNoStream)
{
    typename TestFixture::Observer observer;
    const SP<Koros::StreamSplitter<TypeParam>> undescribed(new Koros::StreamSplitter<TypeParam>());
    // A splitter without a description answers with an empty pointer, as a terminated one does. A
    // null observer is a caller's error instead and throws, even though the splitter could serve
    // the request.
    EXPECT_FALSE(undescribed->GetStream("early", &observer));
    EXPECT_THROW(this->m_splitter->GetStream("nobody", nullptr), std::invalid_argument);

    this->m_splitter->Terminate();
    EXPECT_FALSE(this->m_splitter->GetStream("late", &observer));
}

TYPED_TEST(CaptureStreamTest, ARequestFromInsideTheTerminationGetsNoStream)
{
    typename TestFixture::Observer first;
    typename TestFixture::Observer second;
    const SP<TypeParam> stream = this->m_splitter->GetStream("first", &first);
    SP<TypeParam> requested;
    // The request runs inside Terminate(), so the splitter must already count as terminated before
    // it calls observers, and GetStream must not block on anything Terminate() holds. If the
    // request did register a stream, a termination call to the strict second observer would fail
    // too.
    EXPECT_CALL(first, OnTerminate()).WillOnce(Invoke([&] { requested = this->m_splitter->GetStream("second", &second); }));
    this->m_splitter->Terminate();
    EXPECT_FALSE(requested);
}

TYPED_TEST(CaptureStreamTest, EverythingArrivesInOrderAndNothingAfterTheTermination)
{
    typename TestFixture::Observer observer;
    const SP<TypeParam> stream = this->m_splitter->GetStream("recorder", &observer);
    const SP<const typename TestFixture::Data> frame = MediaFactory<TypeParam>::Frame();
    // A separate object from the first frame, so a mix-up between delivered and skipped frames
    // shows.
    const SP<const typename TestFixture::Data> skipped = MediaFactory<TypeParam>::Frame();
    {
        // Orders the expectations created while it is in scope. Ref matches the address of the
        // smart pointer itself, so the observer must get a reference to the argument the test
        // passed; a copy of the pointer to the same frame would not match.
        InSequence order;
        EXPECT_CALL(observer, OnFrame(Ref(frame)));
        EXPECT_CALL(observer, OnDecodeError());
        EXPECT_CALL(observer, OnFrameSkipped(Ref(skipped)));
        EXPECT_CALL(observer, OnFrame(Ref(frame)));
        EXPECT_CALL(observer, OnTerminate());
    }
    this->m_splitter->SetFrame(frame);
    this->m_splitter->NotifyDecodeError();
    this->m_splitter->NotifySkipped(skipped);
    this->m_splitter->SetFrame(frame);
    this->m_splitter->Terminate();
    EXPECT_TRUE(stream->IsTerminated());

    // All expectations are used up by now, so a repeated OnTerminate or any late notification
    // would fail the strict mock.
    this->m_splitter->Terminate();
    this->m_splitter->SetFrame(frame);
    this->m_splitter->NotifyDecodeError();
}

TYPED_TEST(CaptureStreamTest, StreamsGetTheSameFrameInTheOrderTheyWereRequested)
{
    typename TestFixture::Observer first;
    typename TestFixture::Observer second;
    // Both results must be kept in variables although they are not used again: dropping the
    // returned pointer would release the stream before the frame is sent.
    const SP<TypeParam> firstStream = this->m_splitter->GetStream("first", &first);
    const SP<TypeParam> secondStream = this->m_splitter->GetStream("second", &second);
    const SP<const typename TestFixture::Data> frame = MediaFactory<TypeParam>::Frame();
    {
        InSequence order;
        EXPECT_CALL(first, OnFrame(Ref(frame)));
        EXPECT_CALL(second, OnFrame(Ref(frame)));
    }
    this->m_splitter->SetFrame(frame);
}

TYPED_TEST(CaptureStreamTest, ReleasedFromItsOwnCallbackTheStreamHearsNothingMoreAndGoesAway)
{
    typename TestFixture::Observer observer;
    SP<TypeParam> stream = this->m_splitter->GetStream("recorder", &observer);
    // One reference from the fixture and one from the stream make 2.
    EXPECT_EQ(this->m_splitter->GetRefCount(), 2);
    EXPECT_CALL(observer, OnFrame(testing::_)).WillOnce(Invoke([&](const auto&) {
        stream.reset();
        // Still inside the callback: the stream (and its hold on the splitter) outlives the release.
        EXPECT_EQ(this->m_splitter->GetRefCount(), 2);
    }));
    this->m_splitter->SetFrame(MediaFactory<TypeParam>::Frame());
    // With the pass over, the stream is destroyed and gives up its reference: 2 - 1 = 1.
    EXPECT_EQ(this->m_splitter->GetRefCount(), 1);
    // The single OnFrame expectation is spent, so this frame and the termination must reach
    // nobody.
    this->m_splitter->SetFrame(MediaFactory<TypeParam>::Frame());
    this->m_splitter->Terminate();
}

TYPED_TEST(CaptureStreamTest, AStreamReleasedByAnEarlierStreamsCallbackIsSkippedInThatPass)
{
    typename TestFixture::Observer first;
    typename TestFixture::Observer second;
    const SP<TypeParam> firstStream = this->m_splitter->GetStream("first", &first);
    SP<TypeParam> secondStream = this->m_splitter->GetStream("second", &second);
    // The first stream is served first, so the second is still due in this pass when it is
    // released. Its observer expects nothing and fails if it is called.
    EXPECT_CALL(first, OnDecodeError()).WillOnce(Invoke([&] { secondStream.reset(); }));
    this->m_splitter->NotifyDecodeError();
    // The fixture and the first stream remain, 1 + 1 = 2; the second stream has returned its
    // reference.
    EXPECT_EQ(this->m_splitter->GetRefCount(), 2);
}

TYPED_TEST(CaptureStreamTest, AReleaseOnAnotherThreadReturnsOnlyAfterTheRunningCallback)
{
    typename TestFixture::Observer observer;
    SP<TypeParam> stream = this->m_splitter->GetStream("recorder", &observer);
    std::mutex eventsMutex;
    std::vector<std::string> events;
    // Called from the notifier and the releaser threads, hence the lock around the append.
    const auto record = [&](const char* event) {
        const std::lock_guard<std::mutex> lock(eventsMutex);
        events.emplace_back(event);
    };
    // The two promises fix the order: the release starts only once the callback is running, and
    // the callback goes on only once the release is about to start.
    std::promise<void> entered;
    std::promise<void> releasing;
    EXPECT_CALL(observer, OnDecodeError()).WillOnce(Invoke([&] {
        entered.set_value();
        releasing.get_future().wait();
        // Gives a release that does not wait the chance to overtake the callback.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        record("callback ended");
    }));
    std::thread notifier([&] { this->m_splitter->NotifyDecodeError(); });
    entered.get_future().wait();
    std::thread releaser([&] {
        // Must come before the reset. The reset waits for the callback and the callback waits for
        // this promise, so the reverse order would deadlock.
        releasing.set_value();
        stream.reset();
        record("released");
    });
    releaser.join();
    notifier.join();
    EXPECT_EQ(events, (std::vector<std::string>{"callback ended", "released"}));
    // Nothing reaches the observer once the release has returned.
    this->m_splitter->NotifyDecodeError();
}

// A splitter whose passes stop at its pause points until the test lets them go on.
template<class T>
class PausingSplitter final : public Koros::StreamSplitter<T> {
public:
    KorosTest::Signal snapshotTaken;
    KorosTest::Signal resumeAfterSnapshot;
    KorosTest::Signal waitingForPass;

    // Arms a single stop and has to be called before the pass that should stop.
    void pauseOnceAfterSnapshot() { m_pauseAfterSnapshot.store(true); }

private:
    void pauseAfterSnapshot() override
    {
        // Reads and clears the flag in one step, so one pass stops per arming and later passes run
        // through.
        if (m_pauseAfterSnapshot.exchange(false)) {
            snapshotTaken.raise();
            EXPECT_TRUE(resumeAfterSnapshot.wait());
        }
    }
    // Only signals and returns; the wait that follows is the splitter's own.
    void pauseBeforeWaitingForPass() override { waitingForPass.raise(); }

    std::atomic<bool> m_pauseAfterSnapshot{false};
};

// Counts the calls a stream relays; outlives the stream so that a call after the release is seen.
template<class D>
class CallCounter : public Koros::ICaptureStreamObserver<D> {
public:
    // Keeps a reference to the counter, which must therefore outlive this object. The test can
    // then read the count after the observer is destroyed.
    explicit CallCounter(std::atomic<int>& calls) : m_calls(calls) {}
    void OnFrame(const SP<const D>& /*frame*/) override { ++m_calls; }
    void OnFrameSkipped(const SP<const D>& /*frame*/) override { ++m_calls; }
    void OnDecodeError() override { ++m_calls; }
    void OnTerminate() override { ++m_calls; }

private:
    std::atomic<int>& m_calls;
};

// The stream is released and destroyed on another thread after the pass took its snapshot, which
// still lists it, and before the pass reaches it.
TYPED_TEST(CaptureStreamTest, AStreamReleasedAfterAPassTookItsSnapshotIsNeverCalledByThatPass)
{
    using Data = typename TestFixture::Data;
    const SP<PausingSplitter<TypeParam>> splitter(new PausingSplitter<TypeParam>());
    splitter->SetFormatCodec(this->m_description);
    std::atomic<int> keptCalls{0};
    std::atomic<int> releasedCalls{0};
    CallCounter<Data> kept(keptCalls);
    // Held by pointer so that the test can destroy the observer in the middle of the pass.
    auto released = std::make_unique<CallCounter<Data>>(releasedCalls);
    const SP<TypeParam> keptStream = splitter->GetStream("kept", &kept);
    SP<TypeParam> releasedStream = splitter->GetStream("released", released.get());
    ASSERT_TRUE(keptStream && releasedStream);

    splitter->pauseOnceAfterSnapshot();
    std::future<void> scenario = std::async(std::launch::async, [&] {
        std::thread pass([&] { splitter->SetFrame(MediaFactory<TypeParam>::Frame()); });
        EXPECT_TRUE(splitter->snapshotTaken.wait());
        // The stream goes before its observer. This release must not wait for the paused pass,
        // which is resumed only two steps later; what it may wait for is a callback already
        // running on this stream.
        releasedStream.reset();
        released.reset();
        splitter->resumeAfterSnapshot.raise();
        pass.join();
    });
    KorosTest::FinishOrStop(scenario, "a release while a pass is paused after its snapshot");

    // One frame was sent, so the kept stream counts 1 and the released one 0.
    EXPECT_EQ(keptCalls.load(), 1);
    EXPECT_EQ(releasedCalls.load(), 0);
}

// A termination from another thread waits for the running frame pass; a consumer's callback in that pass
// requests a stream, releases another stream and terminates the splitter itself. None of it may wait for
// the waiting termination.
TYPED_TEST(CaptureStreamTest, ATerminationWaitingForAFramePassHoldsNothingThatPassesCallbacksNeed)
{
    using Data = typename TestFixture::Data;
    const SP<PausingSplitter<TypeParam>> splitter(new PausingSplitter<TypeParam>());
    splitter->SetFormatCodec(this->m_description);
    // Nice mocks let calls without an expectation pass, so only the expectations set below can
    // fail.
    NiceMock<MockStreamObserver<Data>> consumer;
    NiceMock<MockStreamObserver<Data>> other;
    NiceMock<MockStreamObserver<Data>> late;
    const SP<TypeParam> consumerStream = splitter->GetStream("consumer", &consumer);
    SP<TypeParam> otherStream = splitter->GetStream("other", &other);
    ASSERT_TRUE(consumerStream && otherStream);

    KorosTest::Signal inFrame;
    SP<TypeParam> lateStream;
    bool lateRequested = false;
    std::atomic<int> terminations{0};
    // Atomic because the terminating thread reads it before the pass thread is joined. The plain
    // variables above are read only after the scenario has ended.
    std::atomic<bool> frameEnded{false};
    EXPECT_CALL(consumer, OnFrame(testing::_)).WillOnce(Invoke([&](const auto&) {
        inFrame.raise();
        // Keeps the frame pass open until the other thread's termination is about to wait for it,
        // so the three calls below run against a waiting termination.
        EXPECT_TRUE(splitter->waitingForPass.wait());
        lateStream = splitter->GetStream("late", &late);
        lateRequested = true;
        otherStream.reset();
        // Runs on the thread of the pass itself, so it must not wait for that pass to end.
        splitter->Terminate();
        frameEnded.store(true);
    }));
    EXPECT_CALL(consumer, OnTerminate()).WillRepeatedly(Invoke([&] { ++terminations; }));
    // The other stream is released before any observer is told of the termination.
    EXPECT_CALL(other, OnTerminate()).Times(0);

    std::future<void> scenario = std::async(std::launch::async, [&] {
        std::thread pass([&] { splitter->SetFrame(MediaFactory<TypeParam>::Frame()); });
        EXPECT_TRUE(inFrame.wait());
        splitter->Terminate();
        // The waiting termination ran its observers only after the frame pass had ended.
        EXPECT_TRUE(frameEnded.load());
        pass.join();
    });
    KorosTest::FinishOrStop(scenario, "a termination waiting for a frame pass whose callback uses the splitter");

    EXPECT_TRUE(lateRequested);
    // The waiting termination had already marked the splitter terminated.
    EXPECT_FALSE(lateStream);
    // The stream ends with the first termination, the one its own callback asked for.
    EXPECT_EQ(terminations.load(), 1);
    EXPECT_TRUE(consumerStream->IsTerminated());
}

TYPED_TEST(CaptureStreamTest, StreamsComeAndGoWhileFramesFlow)
{
    std::atomic<bool> done{false};
    std::thread capture([&] {
        while (!done.load()) {
            this->m_splitter->SetFrame(MediaFactory<TypeParam>::Frame());
        }
    });
    for (int round = 0; round < 300; ++round) {
        MockStreamObserver<typename TestFixture::Data> observer;
        // Timing decides whether a round sees no frame, one or several; all are accepted.
        EXPECT_CALL(observer, OnFrame(testing::_)).Times(testing::AnyNumber());
        SP<TypeParam> stream = this->m_splitter->GetStream("consumer", &observer);
        ASSERT_TRUE(stream);
        std::this_thread::yield();
        stream.reset();
        // The observer dies here: a callback after the release would touch a destroyed mock.
    }
    done.store(true);
    capture.join();
    // All 300 streams must have returned their reference, which leaves the fixture's.
    EXPECT_EQ(this->m_splitter->GetRefCount(), 1);
}

TYPED_TEST(CaptureStreamTest, AStreamKeepsItsProviderAlive)
{
    typename TestFixture::Observer observer;
    SP<TypeParam> stream = this->m_splitter->GetStream("recorder", &observer);
    // Leaves the stream as the only holder of the splitter.
    this->m_splitter.reset();
    EXPECT_EQ(stream->GetFormatCodec().get(), this->m_description.get());
    // The provider goes with the stream; its last termination finds no stream registered.
    stream.reset();
    // The destroyed splitter has let go of the description, so only the fixture's reference is
    // left.
    EXPECT_EQ(this->m_description->GetRefCount(), 1);
}

} // namespace
