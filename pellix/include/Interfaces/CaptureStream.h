#pragma once

#include <Interfaces/ICaptureStreamObserver.h>
#include <Interfaces/IStreamSplitterObservable.h>
#include <Interfaces/IStreamSplitterObserver.h>
#include <Interfaces/Koros.h>
#include <Interfaces/StreamTraits.h>
#include <Pellix/RefCountImpl.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace Koros {

// The stream a provider hands to one host consumer: registered with its splitter, it relays every
// notification to the consumer's observer, in order, and stops for good after the first termination.
//
// Ownership: the host owns the stream through its handles; the stream holds its splitter (through the
// observable view) and the description, and points at the consumer's observer without owning it.
//
// Detaching: the last Release unregisters the stream, which waits until a callback of this stream
// running on another thread has returned, so when that Release returns the observer is never called
// again. Released from inside one of its own callbacks (same thread), the stream is destroyed when that
// callback returns instead. A consumer must not release its stream while that stream's own callback,
// on the notifying thread, waits for the releasing thread.
template<class T>
class CaptureStream final : public virtual T, public IStreamSplitterObserver<T> {
public:
    using DataType = StreamData<T>;
    using FormatCodecType = StreamFormatCodec<T>;
    using Observer = ICaptureStreamObserver<DataType>;

    // Registers nothing: the splitter registers the stream once it decided to hand it out.
    static SP<CaptureStream> Create(std::string name, Observer* observer, SP<const FormatCodecType> formatCodec,
                                    SP<IStreamSplitterObservable<T>> source)
    {
        return SP<CaptureStream>(
            new CaptureStream(std::move(name), observer, std::move(formatCodec), std::move(source)));
    }

    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    std::int32_t AddRef() const override { return m_refCount.AddRefImpl(); }
    std::int32_t GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    std::int32_t Release() const override
    {
        const std::int32_t remaining = m_refCount.ReleaseImpl();
        if (remaining == 0) {
            const_cast<CaptureStream*>(this)->retire();
        }
        return remaining;
    }

    std::string GetName() const override { return m_name; }
    SP<const FormatCodecType> GetFormatCodec() const override { return m_formatCodec; }
    bool IsTerminated() const override { return m_terminated.load(std::memory_order_acquire); }

    // The four callbacks run on the splitter's notifying thread, inside its notification pass.
    void OnFrame(const SP<const DataType>& frame) override
    {
        deliver([&frame](Observer* observer) { observer->OnFrame(frame); }, false);
    }

    void OnFrameSkipped(const SP<const DataType>& frame) override
    {
        deliver([&frame](Observer* observer) { observer->OnFrameSkipped(frame); }, false);
    }

    void OnDecodeError() override
    {
        deliver([](Observer* observer) { observer->OnDecodeError(); }, false);
    }

    void OnTerminate() override
    {
        deliver([](Observer* observer) { observer->OnTerminate(); }, true);
    }

private:
    CaptureStream(std::string name, Observer* observer, SP<const FormatCodecType> formatCodec,
                  SP<IStreamSplitterObservable<T>> source)
        : m_name(std::move(name))
        , m_formatCodec(std::move(formatCodec))
        , m_source(std::move(source))
        , m_observer(observer)
    {
    }

    ~CaptureStream() override = default;

    // Ends a delivery; destroys the stream when it was released inside the outermost one.
    class DeliveryScope {
    public:
        explicit DeliveryScope(CaptureStream& stream) noexcept : m_stream(stream) {}
        DeliveryScope(const DeliveryScope&) = delete;
        DeliveryScope& operator=(const DeliveryScope&) = delete;
        ~DeliveryScope()
        {
            bool destroy = false;
            {
                const std::lock_guard<std::mutex> lock(m_stream.m_mutex);
                if (--m_stream.m_deliveries == 0) {
                    m_stream.m_deliveringThread = std::thread::id();
                    destroy = m_stream.m_destroyWhenDelivered;
                }
            }
            if (destroy) {
                delete &m_stream;
            }
        }

    private:
        CaptureStream& m_stream;
    };

    template<class Call>
    void deliver(const Call& call, bool terminates)
    {
        Observer* observer = nullptr;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_observer == nullptr || m_terminated.load(std::memory_order_relaxed)) {
                return;
            }
            if (terminates) {
                m_terminated.store(true, std::memory_order_release);
            }
            observer = m_observer;
            ++m_deliveries;
            m_deliveringThread = std::this_thread::get_id();
        }
        const DeliveryScope scope(*this);
        call(observer);
    }

    // Runs once, for the last Release. Once the splitter has unregistered the stream no pass calls it
    // again, and a call running on another thread has returned.
    void retire()
    {
        m_source->UnregisterEventHandler(this);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_observer = nullptr;
            if (m_deliveries > 0 && m_deliveringThread == std::this_thread::get_id()) {
                m_destroyWhenDelivered = true;
                return;
            }
        }
        delete this;
    }

    Pellix::RefCountImpl m_refCount;
    const std::string m_name;
    const SP<const FormatCodecType> m_formatCodec;
    const SP<IStreamSplitterObservable<T>> m_source;

    // Guards the delivery state below; never held while the observer runs.
    std::mutex m_mutex;
    Observer* m_observer;
    int m_deliveries = 0;
    std::thread::id m_deliveringThread;
    bool m_destroyWhenDelivered = false;
    std::atomic<bool> m_terminated{false};
};

} // namespace Koros
