#pragma once

#include <Interfaces/ICaptureStreamObserver.h>
#include <Interfaces/IStreamProvider.h>
#include <Proc/IDataAudio.h>
#include <Proc/IDataVideo.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>

#include <mutex>
#include <string>
#include <vector>

namespace KorosCapture {

// The streams one consumer takes from a session's providers, and their release. Owns the stream
// handles; the observers (sinks) are the caller's and must outlive Release.
class StreamSubscription {
public:
    // A null observer means that medium is not wanted.
    StreamSubscription(std::string consumerName, Koros::ICaptureStreamObserver<Pellix::Proc::IDataVideo>* video,
                       Koros::ICaptureStreamObserver<Pellix::Proc::IDataAudio>* audio);
    // Releases what is still held.
    ~StreamSubscription();

    StreamSubscription(const StreamSubscription&) = delete;
    StreamSubscription& operator=(const StreamSubscription&) = delete;

    // Takes the streams; called from OnSessionStarted on the session's notification queue. Only the
    // first call takes anything.
    void Subscribe(const Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamAudio>>& audio,
                   const Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamVideo>>& video);

    // Detaches the observers: once this returns they are never called again. Waits for a callback that
    // is running on a capture queue, so it must not run on a thread a callback waits for.
    void Release();

    // What went wrong while subscribing, one line each.
    std::vector<std::string> Problems() const;

private:
    const std::string m_name;
    Koros::ICaptureStreamObserver<Pellix::Proc::IDataVideo>* const m_videoObserver;
    Koros::ICaptureStreamObserver<Pellix::Proc::IDataAudio>* const m_audioObserver;
    mutable std::mutex m_mutex;
    bool m_subscribed = false;
    Pellix::SP<Pellix::Proc::IStreamVideo> m_video;
    Pellix::SP<Pellix::Proc::IStreamAudio> m_audio;
    std::vector<std::string> m_problems;
};

} // namespace KorosCapture
