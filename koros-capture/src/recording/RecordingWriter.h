#pragma once

#include "recording/BoundedQueue.h"
#include "recording/MatroskaWriter.h"
#include "recording/MediaItem.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace KorosCapture {

// How far the encoder may fall behind before frames are dropped, in bytes of queued media: one second of
// the video track's frames, within MAX_QUEUE_BYTES and never fewer than MIN_QUEUED_FRAMES frames, plus
// AUDIO_QUEUE_SECONDS of the audio track. A budget that grows with the frame size and rate keeps the
// memory of a lagging encoder predictable (it does not grow to a fixed size meant for the largest frames).
inline constexpr std::size_t MAX_QUEUE_BYTES = std::size_t{256} << 20;
inline constexpr std::size_t MIN_QUEUED_FRAMES = 4;
inline constexpr double AUDIO_QUEUE_SECONDS = 2;
std::size_t QueueBudgetBytes(const std::optional<VideoTrackSpec>& video, const std::optional<AudioTrackSpec>& audio);

// The encoding thread of a recording: takes media from the queue in order and writes it to the file,
// so that the capture queues only ever hand over a handle. Owns the file writer and its thread.
class RecordingWriter {
public:
    struct Outcome {
        std::int64_t videoFramesWritten = 0;
        std::int64_t audioBuffersWritten = 0;
        std::int64_t videoFramesRetimed = 0;
        std::int64_t videoRejected = 0;
        std::int64_t audioRejected = 0;
        std::string firstRejection;
        // Empty when everything queued was written; otherwise why writing stopped.
        std::string failure;
        // Whether the file got its end (index and duration), also after a failure.
        bool finished = false;
        std::int64_t writtenMicroseconds = 0;
        Pellix::SP<const Pellix::Proc::IDataVideo> firstFrame;
        Pellix::SP<const Pellix::Proc::IDataVideo> lastFrame;
    };

    RecordingWriter(std::unique_ptr<MatroskaWriter> writer, BoundedQueue<MediaItem>& queue);
    // Closes the queue and waits for the thread.
    ~RecordingWriter();

    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // True once writing failed; the thread then only empties the queue and finishes the file.
    bool HasFailed() const noexcept { return m_failed.load(std::memory_order_acquire); }

    // Closes the queue, waits until everything queued is written and the file is finished.
    Outcome Finish();

private:
    void run();
    void write(const MediaItem& item);

    std::unique_ptr<MatroskaWriter> m_writer;
    BoundedQueue<MediaItem>& m_queue;
    std::atomic<bool> m_failed{false};
    // Written by the thread, read after it was joined.
    Outcome m_outcome;
    std::thread m_thread;
};

} // namespace KorosCapture
