#include "MediaFactory.h"
#include "StreamMocks.h"

#include <Interfaces/StreamSplitter.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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
using testing::Invoke;
using testing::Ref;
using testing::StrictMock;

template<class T>
class CaptureStreamTest : public testing::Test {
protected:
    using Data = Koros::StreamData<T>;
    using Observer = StrictMock<MockStreamObserver<Data>>;

    CaptureStreamTest() { m_splitter->SetFormatCodec(m_description); }

    const SP<Koros::StreamFormatCodec<T>> m_description = MediaFactory<T>::Description();
    SP<Koros::StreamSplitter<T>> m_splitter{new Koros::StreamSplitter<T>()};
};

using Media = testing::Types<Pellix::Proc::IStreamAudio, Pellix::Proc::IStreamVideo>;
TYPED_TEST_SUITE(CaptureStreamTest, Media);

TYPED_TEST(CaptureStreamTest, AStreamCarriesItsNameAndTheProvidersDescription)
{
    typename TestFixture::Observer observer;
    const SP<TypeParam> stream = this->m_splitter->GetStream("recorder", &observer);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->GetName(), "recorder");
    EXPECT_EQ(stream->GetFormatCodec().get(), this->m_description.get());
    EXPECT_FALSE(stream->IsTerminated());
}

TYPED_TEST(CaptureStreamTest, RequestsThatGetNoStream)
{
    typename TestFixture::Observer observer;
    const SP<Koros::StreamSplitter<TypeParam>> undescribed(new Koros::StreamSplitter<TypeParam>());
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
    EXPECT_CALL(first, OnTerminate()).WillOnce(Invoke([&] { requested = this->m_splitter->GetStream("second", &second); }));
    this->m_splitter->Terminate();
    EXPECT_FALSE(requested);
}

TYPED_TEST(CaptureStreamTest, EverythingArrivesInOrderAndNothingAfterTheTermination)
{
    typename TestFixture::Observer observer;
    const SP<TypeParam> stream = this->m_splitter->GetStream("recorder", &observer);
    const SP<const typename TestFixture::Data> frame = MediaFactory<TypeParam>::Frame();
    const SP<const typename TestFixture::Data> skipped = MediaFactory<TypeParam>::Frame();
    {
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

    this->m_splitter->Terminate();
    this->m_splitter->SetFrame(frame);
    this->m_splitter->NotifyDecodeError();
}

TYPED_TEST(CaptureStreamTest, StreamsGetTheSameFrameInTheOrderTheyWereRequested)
{
    typename TestFixture::Observer first;
    typename TestFixture::Observer second;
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
    EXPECT_EQ(this->m_splitter->GetRefCount(), 2);
    EXPECT_CALL(observer, OnFrame(testing::_)).WillOnce(Invoke([&](const auto&) {
        stream.reset();
        // Still inside the callback: the stream (and its hold on the splitter) outlives the release.
        EXPECT_EQ(this->m_splitter->GetRefCount(), 2);
    }));
    this->m_splitter->SetFrame(MediaFactory<TypeParam>::Frame());
    EXPECT_EQ(this->m_splitter->GetRefCount(), 1);
    this->m_splitter->SetFrame(MediaFactory<TypeParam>::Frame());
    this->m_splitter->Terminate();
}

TYPED_TEST(CaptureStreamTest, AStreamReleasedByAnEarlierStreamsCallbackIsSkippedInThatPass)
{
    typename TestFixture::Observer first;
    typename TestFixture::Observer second;
    const SP<TypeParam> firstStream = this->m_splitter->GetStream("first", &first);
    SP<TypeParam> secondStream = this->m_splitter->GetStream("second", &second);
    EXPECT_CALL(first, OnDecodeError()).WillOnce(Invoke([&] { secondStream.reset(); }));
    this->m_splitter->NotifyDecodeError();
    EXPECT_EQ(this->m_splitter->GetRefCount(), 2);
}

TYPED_TEST(CaptureStreamTest, AReleaseOnAnotherThreadReturnsOnlyAfterTheRunningCallback)
{
    typename TestFixture::Observer observer;
    SP<TypeParam> stream = this->m_splitter->GetStream("recorder", &observer);
    std::mutex eventsMutex;
    std::vector<std::string> events;
    const auto record = [&](const char* event) {
        const std::lock_guard<std::mutex> lock(eventsMutex);
        events.emplace_back(event);
    };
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
        EXPECT_CALL(observer, OnFrame(testing::_)).Times(testing::AnyNumber());
        SP<TypeParam> stream = this->m_splitter->GetStream("consumer", &observer);
        ASSERT_TRUE(stream);
        std::this_thread::yield();
        stream.reset();
        // The observer dies here: a callback after the release would touch a destroyed mock.
    }
    done.store(true);
    capture.join();
    EXPECT_EQ(this->m_splitter->GetRefCount(), 1);
}

TYPED_TEST(CaptureStreamTest, AStreamKeepsItsProviderAlive)
{
    typename TestFixture::Observer observer;
    SP<TypeParam> stream = this->m_splitter->GetStream("recorder", &observer);
    this->m_splitter.reset();
    EXPECT_EQ(stream->GetFormatCodec().get(), this->m_description.get());
    // The provider goes with the stream; its last termination finds no stream registered.
    stream.reset();
    EXPECT_EQ(this->m_description->GetRefCount(), 1);
}

} // namespace
