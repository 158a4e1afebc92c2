#pragma once

#include <Interfaces/CaptureStream.h>
#include <Interfaces/ICaptureStreamObserver.h>
#include <Interfaces/IStreamProviderSplitter.h>
#include <Interfaces/IStreamSplitterObservable.h>
#include <Interfaces/IStreamSplitterObserver.h>
#include <Interfaces/Koros.h>
#include <Interfaces/StreamTraits.h>
#include <Pellix/RefCountImpl.h>

#include <boost/throw_exception.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace Koros {

// Hands each frame of one capture output, on the pushing thread, to every stream observer registered
// with it. Towards the host it is a stream provider; its observer list is reachable only from its own
// members and those of derived classes (GetStream registers the streams it hands out).
//
// Ownership: held through SP handles (the session, the capture output's delegate, and every stream
// handed out); observers are not owned.
template<class T>
class StreamSplitter : public virtual IStreamProviderSplitter<T>, protected virtual IStreamSplitterObservable<T> {
public:
    using DataType = StreamData<T>;
    using FormatCodecType = StreamFormatCodec<T>;
    using Observer = IStreamSplitterObserver<T>;

    StreamSplitter() = default;
    StreamSplitter(const StreamSplitter&) = delete;
    StreamSplitter& operator=(const StreamSplitter&) = delete;

    // Registered observers get one last OnTerminate. An exception from one of them cannot leave a
    // destructor and is dropped.
    ~StreamSplitter() override
    {
        try {
            Terminate();
        } catch (...) {
        }
    }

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

    // A stream that relays every later notification to `observer`. Null before a description was set
    // and once the splitter has been terminated: a stream handed out always has a description and,
    // since the check and the registration are made under m_mutex, always gets the termination. A
    // request from inside the termination pass gets null too. A null observer raises
    // std::invalid_argument.
    SP<T> GetStream(const std::string& name, ICaptureStreamObserver<DataType>* observer) override
    {
        if (observer == nullptr) {
            BOOST_THROW_EXCEPTION(std::invalid_argument("A stream needs an observer"));
        }
        if (m_terminatingThread.load(std::memory_order_acquire) == std::this_thread::get_id()) {
            return SP<T>();
        }
        const SP<const FormatCodecType> formatCodec = currentFormatCodec();
        if (!formatCodec) {
            return SP<T>();
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_terminated) {
            return SP<T>();
        }
        const SP<IStreamSplitterObservable<T>> source(this);
        const SP<CaptureStream<T>> stream = CaptureStream<T>::Create(name, observer, formatCodec, source);
        this->RegisterEventHandler(stream.get());
        return stream;
    }

    bool IsFake() const override { return false; }

    // SetFrame, NotifySkipped and NotifyDecodeError come from the capture queue of the medium.
    void SetFrame(const SP<const DataType>& frame) override
    {
        notify([&frame](Observer* observer) { observer->OnFrame(frame); });
    }

    void NotifySkipped(const SP<const DataType>& frame) override
    {
        notify([&frame](Observer* observer) { observer->OnFrameSkipped(frame); });
    }

    void NotifyDecodeError() override
    {
        notify([](Observer* observer) { observer->OnDecodeError(); });
    }

    void SetFormatCodec(const SP<const FormatCodecType>& codec) override
    {
        SP<const FormatCodecType> replacement(codec);
        const std::lock_guard<std::mutex> lock(m_formatCodecMutex);
        m_formatCodec.swap(replacement);
    }

    // Comes from the session's stop path, possibly while frames still arrive on the capture queue;
    // m_mutex stays held across the observers' OnTerminate.
    void Terminate() override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const TerminatingThreadScope terminating(m_terminatingThread);
        m_terminated = true;
        notify([](Observer* observer) { observer->OnTerminate(); });
    }

private:
    class TerminatingThreadScope {
    public:
        explicit TerminatingThreadScope(std::atomic<std::thread::id>& thread) noexcept : m_thread(thread)
        {
            m_thread.store(std::this_thread::get_id(), std::memory_order_release);
        }
        TerminatingThreadScope(const TerminatingThreadScope&) = delete;
        TerminatingThreadScope& operator=(const TerminatingThreadScope&) = delete;
        ~TerminatingThreadScope() { m_thread.store(std::thread::id(), std::memory_order_release); }

    private:
        std::atomic<std::thread::id>& m_thread;
    };

    SP<const FormatCodecType> currentFormatCodec() const
    {
        const std::lock_guard<std::mutex> lock(m_formatCodecMutex);
        return m_formatCodec;
    }

    // An observer unregistered after the pass took its snapshot is skipped: a released stream may be
    // gone by the time its turn comes, and it is only kept alive while it is still registered or while
    // a pass that found it registered runs.
    // The look-up runs only when an observer was unregistered since the pass began, so a frame costs
    // no list search per observer while the set of streams stays as it is.
    template<class Call>
    void notify(const Call& call)
    {
        const std::uint64_t unregistrationsBefore = m_unregistrations.load();
        this->PerformForEachEventHandler([this, &call, unregistrationsBefore](Observer* observer) {
            if (m_unregistrations.load() == unregistrationsBefore || isRegistered(observer)) {
                call(observer);
            }
        });
    }

protected:
    // Counted before the entry goes, so a pass that reads the count after the unregistering stream has
    // waited for it (and so after this) sees the change.
    void UnregisterEventHandler(Observer* handler) override
    {
        m_unregistrations.fetch_add(1);
        IStreamSplitterObservable<T>::UnregisterEventHandler(handler);
    }

private:

    bool isRegistered(Observer* observer)
    {
        const std::lock_guard<std::recursive_mutex> lock(this->m_handlersMutex);
        return std::find(this->m_handlers.begin(), this->m_handlers.end(), observer) != this->m_handlers.end();
    }

    Pellix::RefCountImpl m_refCount;
    SP<const FormatCodecType> m_formatCodec;
    std::mutex m_mutex;
    bool m_terminated = false;
    // Guards m_formatCodec on its own: m_mutex is held while a termination pass calls out.
    mutable std::mutex m_formatCodecMutex;
    std::atomic<std::thread::id> m_terminatingThread{};
    std::atomic<std::uint64_t> m_unregistrations{0};
};

} // namespace Koros
