/*
 * Takes one consumer's video and audio streams from a session's providers and holds them until
 * they are released. Subscribe and Release may run on different threads, so the mutex guards the
 * handles, the problem list and the flag that lets a single Subscribe through. Calls into
 * providers and the final releases happen outside that lock, with local handles carrying the
 * streams across.
 */
#include "recording/StreamSubscription.h"

#include "backend/CaptureBackend.h"

#include <exception>
#include <utility>

namespace KorosCapture {

StreamSubscription::StreamSubscription(std::string consumerName,
                                       Koros::ICaptureStreamObserver<Pellix::Proc::IDataVideo>* video,
                                       Koros::ICaptureStreamObserver<Pellix::Proc::IDataAudio>* audio)
    : m_name(std::move(consumerName))
    , m_videoObserver(video)
    , m_audioObserver(audio)
{
}

StreamSubscription::~StreamSubscription()
{
    Release();
}

void StreamSubscription::Subscribe(const Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamAudio>>& audio,
                                   const Pellix::SP<Koros::IStreamProvider<Pellix::Proc::IStreamVideo>>& video)
{
    Pellix::SP<Pellix::Proc::IStreamVideo> videoStream;
    Pellix::SP<Pellix::Proc::IStreamAudio> audioStream;
    std::vector<std::string> problems;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Tested and set under one lock, so of two concurrent calls just one goes on. The flag
        // stays set even if taking the streams then fails: there is no second try.
        if (m_subscribed) {
            return;
        }
        m_subscribed = true;
    }
    try {
        if (m_videoObserver != nullptr) {
            if (!video) {
                problems.emplace_back("the session started without a video stream");
            } else if (!(videoStream = video->GetStream(m_name, m_videoObserver))) {
                // A missing stream is noted rather than thrown, so the audio below is still tried.
                problems.emplace_back("the video provider gave no stream");
            }
        }
        if (m_audioObserver != nullptr) {
            if (!audio) {
                problems.emplace_back("the session started without an audio stream");
            } else if (!(audioStream = audio->GetStream(m_name, m_audioObserver))) {
                problems.emplace_back("the audio provider gave no stream");
            }
        }
    } catch (const std::exception& error) {
        // A throw from the audio provider leaves a video stream already taken in its local handle;
        // it is stored below like any other, so Release can let it go.
        problems.push_back("cannot take the session's streams: " + CaptureBackend::FirstLine(error.what()));
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_video = std::move(videoStream);
    m_audio = std::move(audioStream);
    m_problems.insert(m_problems.end(), problems.begin(), problems.end());
}

void StreamSubscription::Release()
{
    Pellix::SP<Pellix::Proc::IStreamVideo> video;
    Pellix::SP<Pellix::Proc::IStreamAudio> audio;
    {
        // The lock covers only the handover to the locals. Holding it through the resets would
        // block Problems for as long as a callback runs.
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A session that reports its start only now gets nothing more from this consumer.
        m_subscribed = true;
        video = std::move(m_video);
        audio = std::move(m_audio);
    }
    // The last releases run here, outside the lock: each waits for a callback of its stream in flight.
    video.reset();
    audio.reset();
}

std::vector<std::string> StreamSubscription::Problems() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_problems;
}

} // namespace KorosCapture
