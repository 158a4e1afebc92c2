/*
 * Gives the stream tests Google Mock observers, one for a splitter's notifications and one for a
 * stream's, and a splitter that forwards registration from public calls. A test sets expectations
 * on a mock, registers it by raw pointer and then drives the splitter. A mock has to be
 * unregistered before it dies, because the splitter still notifies its list when it is destroyed.
 */
#pragma once

#include <Interfaces/ICaptureStreamObserver.h>
#include <Interfaces/IStreamSplitterObserver.h>
#include <Interfaces/StreamSplitter.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>

#include <gmock/gmock.h>

namespace KorosTest {

template<class T>
class MockSplitterObserver : public Koros::IStreamSplitterObserver<T> {
public:
    using Data = Koros::StreamData<T>;
    // The handle comes by reference, so Ref can check that the caller's own handle arrives.
    MOCK_METHOD(void, OnFrame, (const Pellix::SP<const Data>& frame), (override));
    MOCK_METHOD(void, OnFrameSkipped, (const Pellix::SP<const Data>& frame), (override));
    MOCK_METHOD(void, OnDecodeError, (), (override));
    MOCK_METHOD(void, OnTerminate, (), (override));
};

template<class D>
class MockStreamObserver : public Koros::ICaptureStreamObserver<D> {
public:
    MOCK_METHOD(void, OnFrame, (const Pellix::SP<const D>& frame), (override));
    MOCK_METHOD(void, OnFrameSkipped, (const Pellix::SP<const D>& frame), (override));
    MOCK_METHOD(void, OnDecodeError, (), (override));
    MOCK_METHOD(void, OnTerminate, (), (override));
};

// A splitter whose observer list a test can reach directly.
template<class T>
class OpenSplitter final : public Koros::StreamSplitter<T> {
public:
    static Pellix::SP<OpenSplitter> Create() { return Pellix::SP<OpenSplitter>(new OpenSplitter()); }

    void Register(Koros::IStreamSplitterObserver<T>* observer) { this->RegisterEventHandler(observer); }
    void Unregister(Koros::IStreamSplitterObserver<T>* observer) { this->UnregisterEventHandler(observer); }
};

} // namespace KorosTest
