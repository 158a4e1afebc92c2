#pragma once

#include <Interfaces/ICaptureSessionObservable.h>
#include <Interfaces/ICaptureSessionObserver.h>
#include <Interfaces/ICaptureStreamObserver.h>
#include <Interfaces/IStreamProvider.h>
#include <Proc/IDataVideo.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace KorosBench {

// A host's session observer that, once capture has started, asks the video provider for one stream
// delivering to `consumer`, and lets the caller wait for the start and the stop. Holds the stream
// until release(); the consumer is not owned. Called on the session's notification queue or on the
// thread that runs or shuts the session down.
class StreamingSessionObserver final : public Koros::ICaptureSessionObserver {
public:
    explicit StreamingSessionObserver(Koros::ICaptureStreamObserver<Pellix::Proc::IDataVideo>* consumer);

    void OnSessionStarted(const Koros::ICaptureSessionObservable* session,
                          const Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamAudio>>& audio,
                          const Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamVideo>>& video) override;
    void OnSessionError(const Koros::ICaptureSessionObservable* session, ErrorType error) override;
    void OnSessionStopped(const Koros::ICaptureSessionObservable* session) override;

    // False when the wait timed out or the session reported an error first.
    bool waitForStream(std::chrono::milliseconds timeout);
    bool waitForStop(std::chrono::milliseconds timeout);
    bool failed() const;
    // Drops the stream; afterwards the consumer hears nothing more.
    void release();

private:
    Koros::ICaptureStreamObserver<Pellix::Proc::IDataVideo>* const m_consumer;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Pellix::SP<Pellix::Proc::IStreamVideo> m_stream;
    bool m_failed = false;
    bool m_stopped = false;
};

} // namespace KorosBench
