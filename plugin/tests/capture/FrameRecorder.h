/*
 * Collects the four splitter notifications in one ordered log, each entry tagged with its kind, so
 * a test can check what arrived and in which order. The callbacks go through add, which appends
 * under the mutex. The queries work on a copy taken under the same mutex, so a test may ask while
 * a splitter is still delivering.
 */
#pragma once

#include <Interfaces/IStreamSplitterObserver.h>

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace KorosTest {

// Records what a splitter tells it, from any thread.
template<class T>
class FrameRecorder : public Koros::IStreamSplitterObserver<T> {
public:
    using Data = Koros::StreamData<T>;

    enum class Kind { Frame, Skipped, DecodeError, Terminate };

    struct Event {
        Kind kind;
        // Null for DecodeError and Terminate, which come without a frame.
        Pellix::SP<const Data> frame;
    };

    void OnFrame(const Pellix::SP<const Data>& frame) override { add({Kind::Frame, frame}); }
    void OnFrameSkipped(const Pellix::SP<const Data>& frame) override { add({Kind::Skipped, frame}); }
    void OnDecodeError() override { add({Kind::DecodeError, nullptr}); }
    void OnTerminate() override { add({Kind::Terminate, nullptr}); }

    std::vector<Event> events() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    std::vector<Pellix::SP<const Data>> frames() const
    {
        std::vector<Pellix::SP<const Data>> result;
        // events() has released the mutex by the time the loop starts, and its temporary copy
        // lives until the loop ends.
        for (const Event& event : events()) {
            if (event.kind == Kind::Frame) {
                result.push_back(event.frame);
            }
        }
        return result;
    }

    std::size_t count(Kind kind) const
    {
        std::size_t result = 0;
        for (const Event& event : events()) {
            result += event.kind == kind ? 1 : 0;
        }
        return result;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    void add(Event event)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
    }

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

} // namespace KorosTest
