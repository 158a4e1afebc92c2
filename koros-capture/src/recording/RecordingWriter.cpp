/*
 * Moves captured media from a bounded queue into a Matroska file on a thread of its own, and sizes
 * that queue's budget. The constructor starts the thread, which pops items until the closed queue
 * runs dry, ends the file and copies the writer's counters into the outcome. The outcome has no
 * lock: the thread alone touches it until it is joined, so callers watch the atomic failure flag
 * meanwhile and get the rest from Finish.
 */
#include "recording/RecordingWriter.h"

#include <algorithm>
#include <exception>

namespace KorosCapture {

std::size_t QueueBudgetBytes(const std::optional<VideoTrackSpec>& video, const std::optional<AudioTrackSpec>& audio)
{
    std::size_t bytes = 0;
    if (video) {
        // As captured: BGRA.
        const double frameBytes = 4.0 * video->width * video->height;
        // At 1920x1080 a frame is 8,294,400 bytes: 30 fps gives 248,832,000, just under the cap,
        // and 60 fps is cut to 268,435,456. The floor is applied last, so four very large frames
        // may exceed the cap.
        const double second = frameBytes * boost::rational_cast<double>(video->frameRate);
        bytes += static_cast<std::size_t>(
            std::max(std::min(second, static_cast<double>(MAX_QUEUE_BYTES)), frameBytes * MIN_QUEUED_FRAMES));
    }
    if (audio) {
        bytes += static_cast<std::size_t>(AUDIO_QUEUE_SECONDS * 2.0 * audio->sampleRate * audio->channels);
    }
    return bytes;
}

RecordingWriter::RecordingWriter(std::unique_ptr<MatroskaWriter> writer, BoundedQueue<MediaItem>& queue)
    : m_writer(std::move(writer))
    , m_queue(queue)
    , m_thread([this] { run(); })
{
}

RecordingWriter::~RecordingWriter()
{
    // Closing comes first: it is what ends the loop in run(), and without it the join could wait
    // forever.
    m_queue.Close();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

RecordingWriter::Outcome RecordingWriter::Finish()
{
    m_queue.Close();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    return m_outcome;
}

// Runs on the writer's own thread.
void RecordingWriter::run()
{
    while (std::optional<MediaItem> item = m_queue.Pop()) {
        // Items are still popped after a failure, so their frames are let go and the queue does
        // not stay full.
        if (HasFailed()) {
            continue;
        }
        try {
            write(*item);
        } catch (const std::exception& error) {
            m_outcome.failure = error.what();
            m_failed.store(true, std::memory_order_release);
        }
    }
    // What was written is finished even after a failure: running out of room leaves room for the end of
    // the file, and after a failed write the attempt costs nothing.
    try {
        m_writer->Finish();
        m_outcome.finished = true;
    } catch (const std::exception& error) {
        // An earlier write failure is the cause worth reporting, so an error while ending the file
        // does not replace it.
        if (m_outcome.failure.empty()) {
            m_outcome.failure = error.what();
            m_failed.store(true, std::memory_order_release);
        }
    }
    m_outcome.videoFramesWritten = m_writer->VideoFramesWritten();
    m_outcome.audioBuffersWritten = m_writer->AudioBuffersWritten();
    m_outcome.videoFramesRetimed = m_writer->VideoFramesRetimed();
    m_outcome.writtenMicroseconds = m_writer->WrittenMicroseconds();
}

void RecordingWriter::write(const MediaItem& item)
{
    const auto noteRejection = [this](std::int64_t& counter) {
        ++counter;
        if (m_outcome.firstRejection.empty()) {
            m_outcome.firstRejection = m_writer->LastRejection();
        }
    };
    if (item.video) {
        if (m_writer->WriteVideo(*item.video)) {
            if (!m_outcome.firstFrame) {
                m_outcome.firstFrame = item.video;
            }
            m_outcome.lastFrame = item.video;
        } else {
            noteRejection(m_outcome.videoRejected);
        }
    }
    if (item.audio && !m_writer->WriteAudio(*item.audio)) {
        noteRejection(m_outcome.audioRejected);
    }
}

} // namespace KorosCapture
