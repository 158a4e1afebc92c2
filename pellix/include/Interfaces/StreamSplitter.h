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
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Koros {

// Whether the calling thread is inside a notification pass of a stream splitter, that is, inside a
// stream consumer's callback: an owner that would wait there for the capture queues (a session being
// destroyed) hands that work to another thread.
inline int& StreamPassDepthOnThisThread() noexcept
{
    thread_local int depth = 0;
    return depth;
}

inline bool IsInsideStreamPass() noexcept
{
    return StreamPassDepthOnThisThread() > 0;
}

// Hands each frame of one capture output, on the pushing thread, to every stream observer registered
// with it. Towards the host it is a stream provider; its observer list is reachable only from its own
// members and those of derived classes (GetStream registers the streams it hands out).
//
// Ownership: held through SP handles (the session, the capture output's delegate, and every stream
// handed out); observers are not owned.
//
// Passes: one thread at a time runs passes (nested passes on that thread included), so an observer
// never sees two notifications overlap; a pass on another thread waits until the running one ends.
// No lock is held while an observer runs. Before each call the pass checks, under m_passMutex, that
// the observer is still registered and marks it as being called; an unregistration takes the same
// lock, and from another thread waits until the observer is no longer being called. So once
// UnregisterEventHandler has returned on a thread that is not running a pass, the observer is never
// called again and may be destroyed.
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

    // Comes from the session's stop path, possibly while frames still arrive on the capture queue. The
    // flag is set under m_mutex but the pass runs without it: a consumer's callback in a frame pass that
    // this termination waits for may itself request a stream or terminate.
    void Terminate() override
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_terminated = true;
        }
        notify([](Observer* observer) { observer->OnTerminate(); });
    }

protected:
    // Unregistered under m_passMutex, so no pass can find the observer registered afterwards. From a
    // thread that runs no pass of this splitter, also waits until the observer's running call (on the
    // pass's thread) has returned. On the pass's own thread the caller is inside a callback and must not
    // destroy an observer that is being called before that call returns.
    void UnregisterEventHandler(Observer* handler) override
    {
        if (handler == nullptr) {
            return;
        }
        std::unique_lock<std::mutex> lock(m_passMutex);
        IStreamSplitterObservable<T>::UnregisterEventHandler(handler);
        ++m_unregistrations;
        if (m_passDepth > 0 && m_passThread == std::this_thread::get_id()) {
            return;
        }
        m_passChanged.wait(lock, [this, handler] {
            return std::find(m_calling.begin(), m_calling.end(), handler) == m_calling.end();
        });
    }

    // Pause points for tests of interleavings; they do nothing here and run without any lock held.
    // After a pass took its snapshot, before its first call:
    virtual void pauseAfterSnapshot() {}
    // Before a pass (or a termination) waits for a pass running on another thread:
    virtual void pauseBeforeWaitingForPass() {}

private:
    // One pass: owns the splitter's passes on this thread while it lives, with the observers registered
    // when it began.
    class Pass {
    public:
        explicit Pass(StreamSplitter& splitter) : m_splitter(splitter)
        {
            const std::thread::id self = std::this_thread::get_id();
            std::unique_lock<std::mutex> lock(splitter.m_passMutex);
            if (splitter.m_passDepth > 0 && splitter.m_passThread != self) {
                lock.unlock();
                splitter.pauseBeforeWaitingForPass();
                lock.lock();
                splitter.m_passChanged.wait(lock, [&splitter] { return splitter.m_passDepth == 0; });
            }
            splitter.m_passThread = self;
            ++splitter.m_passDepth;
            m_level = splitter.m_calling.size();
            splitter.m_calling.push_back(nullptr);
            if (splitter.m_snapshots.size() == m_level) {
                splitter.m_snapshots.emplace_back();
            }
            // The level's snapshot keeps its capacity from pass to pass: a frame pass allocates nothing.
            std::vector<Observer*>& snapshot = splitter.m_snapshots[m_level];
            {
                const std::lock_guard<std::recursive_mutex> handlers(splitter.m_handlersMutex);
                snapshot.assign(splitter.m_handlers.begin(), splitter.m_handlers.end());
            }
            m_snapshot = &snapshot;
            m_unregistrations = splitter.m_unregistrations;
            ++StreamPassDepthOnThisThread();
        }

        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        ~Pass()
        {
            --StreamPassDepthOnThisThread();
            const std::lock_guard<std::mutex> lock(m_splitter.m_passMutex);
            m_splitter.m_calling.pop_back();
            if (--m_splitter.m_passDepth == 0) {
                m_splitter.m_passThread = std::thread::id();
            }
            m_splitter.m_passChanged.notify_all();
        }

        const std::vector<Observer*>& snapshot() const { return *m_snapshot; }

        // Marks observer as being called, unless it was unregistered since the snapshot. While nothing
        // was unregistered the snapshot is exact; after an unregistration the pass takes one sorted copy
        // of the registrations, so a pass stays linear up to a logarithm however many streams go.
        bool beginCall(Observer* observer)
        {
            const std::lock_guard<std::mutex> lock(m_splitter.m_passMutex);
            if (m_splitter.m_unregistrations != m_unregistrations) {
                m_unregistrations = m_splitter.m_unregistrations;
                {
                    const std::lock_guard<std::recursive_mutex> handlers(m_splitter.m_handlersMutex);
                    m_registered = m_splitter.m_handlers;
                }
                std::sort(m_registered.begin(), m_registered.end(), std::less<Observer*>());
                m_checksRegistration = true;
            }
            if (m_checksRegistration &&
                !std::binary_search(m_registered.begin(), m_registered.end(), observer, std::less<Observer*>())) {
                return false;
            }
            m_splitter.m_calling[m_level] = observer;
            return true;
        }

        void endCall()
        {
            const std::lock_guard<std::mutex> lock(m_splitter.m_passMutex);
            m_splitter.m_calling[m_level] = nullptr;
            m_splitter.m_passChanged.notify_all();
        }

    private:
        StreamSplitter& m_splitter;
        // The splitter's snapshot for this nesting level: only this thread's passes touch it until
        // this one ends, since passes of other threads wait for the depth to reach 0.
        const std::vector<Observer*>* m_snapshot = nullptr;
        // The registrations as of the last unregistration the pass noticed, sorted.
        std::vector<Observer*> m_registered;
        bool m_checksRegistration = false;
        std::size_t m_level = 0;
        std::uint64_t m_unregistrations = 0;
    };

    class CallScope {
    public:
        explicit CallScope(Pass& pass) noexcept : m_pass(pass) {}
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;
        ~CallScope() { m_pass.endCall(); }

    private:
        Pass& m_pass;
    };

    // An exception from an observer ends the pass and reaches the caller.
    template<class Call>
    void notify(const Call& call)
    {
        Pass pass(*this);
        pauseAfterSnapshot();
        for (Observer* observer : pass.snapshot()) {
            if (!pass.beginCall(observer)) {
                continue;
            }
            const CallScope calling(pass);
            call(observer);
        }
    }

    SP<const FormatCodecType> currentFormatCodec() const
    {
        const std::lock_guard<std::mutex> lock(m_formatCodecMutex);
        return m_formatCodec;
    }

    Pellix::RefCountImpl m_refCount;
    SP<const FormatCodecType> m_formatCodec;
    std::mutex m_mutex;
    bool m_terminated = false;
    // Guards m_formatCodec on its own, so that a description is read without m_mutex.
    mutable std::mutex m_formatCodecMutex;

    // Pass state. Lock order: m_passMutex before the list's m_handlersMutex; never held while an observer
    // runs. m_calling has one entry per nested pass of m_passThread: the observer it is calling, or null.
    std::mutex m_passMutex;
    std::condition_variable m_passChanged;
    std::thread::id m_passThread;
    int m_passDepth = 0;
    std::vector<Observer*> m_calling;
    // The observers each nesting level's pass calls, reused by the next pass at that level; a deque so
    // that a nested pass adding a level leaves the outer levels' vectors in place.
    std::deque<std::vector<Observer*>> m_snapshots;
    std::uint64_t m_unregistrations = 0;
};

} // namespace Koros
