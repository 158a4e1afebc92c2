/*
 * Checks how a splitter passes frames, skips, decode errors and termination to its observers, and
 * how it holds its format description. Each test registers mocks on the fixture's splitter, calls
 * a notification directly and lets the expectations judge the calls and their order. The harder
 * cases change the observer list, start another pass or throw from inside an observer's call.
 * Mocks are locals of the test body, so they must leave the list before the body ends, unless the
 * splitter is destroyed there.
 */
#include "MediaFactory.h"
#include "StreamMocks.h"

#include <Interfaces/StreamSplitter.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using KorosTest::MediaFactory;
using KorosTest::MockSplitterObserver;
using KorosTest::OpenSplitter;
using Pellix::SP;
using testing::InSequence;
using testing::Invoke;
using testing::Ref;
using testing::StrictMock;

// StrictMock turns a call nobody expected into a failure, so leaving out an expectation is itself
// a check that the observer is not called.
template<class T>
class StreamSplitterTest : public testing::Test {
protected:
    using Data = Koros::StreamData<T>;
    using Observer = StrictMock<MockSplitterObserver<T>>;

    SP<OpenSplitter<T>> m_splitter = OpenSplitter<T>::Create();
};

using Media = testing::Types<Pellix::Proc::IStreamAudio, Pellix::Proc::IStreamVideo>;
// Each test body below runs twice, once for audio streams and once for video streams.
TYPED_TEST_SUITE(StreamSplitterTest, Media);

TYPED_TEST(StreamSplitterTest, WithoutObserversEveryNotificationIsANoOp)
{
    const auto frame = MediaFactory<TypeParam>::Frame();
    this->m_splitter->SetFrame(frame);
    this->m_splitter->NotifySkipped(frame);
    this->m_splitter->NotifyDecodeError();
    this->m_splitter->Terminate();
    EXPECT_FALSE(this->m_splitter->IsFake());
    // Only the test's own handle remains: nothing kept the frame.
    EXPECT_EQ(frame->GetRefCount(), 1);
}

TYPED_TEST(StreamSplitterTest, ObserversGetEveryNotificationInRegistrationOrderWithTheSameFrame)
{
    typename TestFixture::Observer first;
    typename TestFixture::Observer second;
    this->m_splitter->Register(&first);
    this->m_splitter->Register(&second);
    // Ref compares addresses, so the handle must already have the observers' parameter type. With
    // a handle to non-const data, the call would convert it to a temporary at another address and
    // the match would fail.
    const SP<const typename TestFixture::Data> frame = MediaFactory<TypeParam>::Frame();
    {
        InSequence order;
        EXPECT_CALL(first, OnFrame(Ref(frame)));
        EXPECT_CALL(second, OnFrame(Ref(frame)));
        EXPECT_CALL(first, OnFrameSkipped(Ref(frame)));
        EXPECT_CALL(second, OnFrameSkipped(Ref(frame)));
        EXPECT_CALL(first, OnDecodeError());
        EXPECT_CALL(second, OnDecodeError());
        EXPECT_CALL(first, OnTerminate());
        EXPECT_CALL(second, OnTerminate());
    }
    this->m_splitter->SetFrame(frame);
    this->m_splitter->NotifySkipped(frame);
    this->m_splitter->NotifyDecodeError();
    this->m_splitter->Terminate();
    // Both mocks die before the fixture's splitter does; left registered, they would be called
    // through dangling pointers when it terminates its observers.
    this->m_splitter->Unregister(&first);
    this->m_splitter->Unregister(&second);
}

TYPED_TEST(StreamSplitterTest, TerminateTwiceNotifiesTwiceAndFramesStillFlowAfterwards)
{
    typename TestFixture::Observer observer;
    this->m_splitter->Register(&observer);
    const SP<const typename TestFixture::Data> frame = MediaFactory<TypeParam>::Frame();
    {
        InSequence order;
        // In sequence, the frame is accepted only after both terminations, which shows that
        // Terminate neither empties the list nor closes the splitter.
        EXPECT_CALL(observer, OnTerminate()).Times(2);
        EXPECT_CALL(observer, OnFrame(Ref(frame)));
    }
    this->m_splitter->Terminate();
    this->m_splitter->Terminate();
    this->m_splitter->SetFrame(frame);
    this->m_splitter->Unregister(&observer);
}

TYPED_TEST(StreamSplitterTest, DestructionTerminatesTheObserversStillRegisteredOnly)
{
    typename TestFixture::Observer registered;
    typename TestFixture::Observer unregistered;
    this->m_splitter->Register(&registered);
    this->m_splitter->Register(&unregistered);
    this->m_splitter->Unregister(&unregistered);
    // Only this mock expects a call; a termination reaching the other one would fail its strict
    // mock.
    EXPECT_CALL(registered, OnTerminate());
    this->m_splitter.reset();
}

TYPED_TEST(StreamSplitterTest, AnObserverUnregisteredDuringAPassIsSkippedInThatPass)
{
    typename TestFixture::Observer first;
    typename TestFixture::Observer second;
    this->m_splitter->Register(&first);
    this->m_splitter->Register(&second);
    // Registration order gives first its turn before second, so second is removed while its own
    // turn is still to come. It has no expectation, and a call to it would fail.
    EXPECT_CALL(first, OnDecodeError()).WillOnce(Invoke([&] { this->m_splitter->Unregister(&second); }));
    this->m_splitter->NotifyDecodeError();
    this->m_splitter->Unregister(&first);
}

// Passes reuse one snapshot per nesting level: a pass started inside an observer's call must leave the
// outer pass the observers it began with, and the next passes must see every registration.
TYPED_TEST(StreamSplitterTest, APassStartedInsideAnObserversCallLeavesTheOuterPassItsObservers)
{
    typename TestFixture::Observer first;
    typename TestFixture::Observer second;
    typename TestFixture::Observer added;
    this->m_splitter->Register(&first);
    this->m_splitter->Register(&second);
    const SP<const typename TestFixture::Data> frame = MediaFactory<TypeParam>::Frame();
    {
        InSequence order;
        // Runs inside the first pass: the nested skip pass already reaches added, being started
        // after the registration.
        EXPECT_CALL(first, OnDecodeError()).WillOnce(Invoke([&] {
            this->m_splitter->Register(&added);
            this->m_splitter->NotifySkipped(frame);
        }));
        EXPECT_CALL(first, OnFrameSkipped(Ref(frame)));
        EXPECT_CALL(second, OnFrameSkipped(Ref(frame)));
        EXPECT_CALL(added, OnFrameSkipped(Ref(frame)));
        // The outer pass resumes here and ends with second; added is registered by now but was not
        // there when this pass began.
        EXPECT_CALL(second, OnDecodeError());
        // From here on the calls belong to the second NotifyDecodeError, which reaches all three
        // observers.
        EXPECT_CALL(first, OnDecodeError());
        EXPECT_CALL(second, OnDecodeError());
        EXPECT_CALL(added, OnDecodeError());
    }
    this->m_splitter->NotifyDecodeError();
    this->m_splitter->NotifyDecodeError();
    this->m_splitter->Unregister(&first);
    this->m_splitter->Unregister(&second);
    this->m_splitter->Unregister(&added);
}

TYPED_TEST(StreamSplitterTest, AnObserverThatThrowsEndsThePassAndLeavesTheSplitterUsable)
{
    typename TestFixture::Observer throwing;
    typename TestFixture::Observer later;
    this->m_splitter->Register(&throwing);
    this->m_splitter->Register(&later);
    // The first termination throws here and never reaches later; the second passes through both.
    // That is why later expects one call for two terminations.
    EXPECT_CALL(throwing, OnTerminate()).WillOnce(Invoke([] { throw std::runtime_error("observer failed"); })).WillOnce(Invoke([] {}));
    EXPECT_CALL(later, OnTerminate()).Times(1);
    EXPECT_THROW(this->m_splitter->Terminate(), std::runtime_error);
    // m_mutex was released on the way out: a second termination does not block.
    this->m_splitter->Terminate();
    this->m_splitter->Unregister(&throwing);
    this->m_splitter->Unregister(&later);
}

TYPED_TEST(StreamSplitterTest, SetFormatCodecTakesTheNewDescriptionAndReleasesTheOld)
{
    const auto first = MediaFactory<TypeParam>::Description();
    const auto second = MediaFactory<TypeParam>::Description();
    this->m_splitter->SetFormatCodec(first);
    // One reference is the test's, the other the splitter's.
    EXPECT_EQ(first->GetRefCount(), 2);
    this->m_splitter->SetFormatCodec(first);
    // Setting the same description again must neither add a reference nor lose the one held.
    EXPECT_EQ(first->GetRefCount(), 2);
    this->m_splitter->SetFormatCodec(second);
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(second->GetRefCount(), 2);
    // Null is accepted and simply gives up the description held, leaving the test's own reference.
    this->m_splitter->SetFormatCodec(nullptr);
    EXPECT_EQ(second->GetRefCount(), 1);
}

} // namespace
