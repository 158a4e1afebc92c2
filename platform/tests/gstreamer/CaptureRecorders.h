#pragma once

#include "Platform/AVFoundation/AVCaptureAudioDataOutputSampleBufferDelegate.h"
#include "Platform/AVFoundation/AVCaptureVideoDataOutputSampleBufferDelegate.h"
#include "Platform/CoreMedia/CMSampleBuffer.h"
#include "Platform/Foundation/NSNotification.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRef.h"
#include "Platform/Foundation/NSString.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace KorosGstTest {

// Waits (generously: CI machines are slow) until condition holds; false when it never did.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20));

// What one delegate call saw.
struct RecordedBuffer {
    bool dropped = false;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t bytesPerRow = 0;
    OSType pixelFormat = 0;
    std::size_t bytes = 0; // audio bytes
    std::int64_t samples = 0;
    double sampleRate = 0;
    std::uint32_t channels = 0;
    CMTime presentation = kCMTimeInvalid;
    CMTime duration = kCMTimeInvalid;
    // The first pixel's bytes (video) or the buffer's first bytes (audio).
    std::vector<std::uint8_t> head;
};

// Records delivered and dropped sample buffers; calls come on the output's delegate queue.
class RecordingVideoDelegate final : public AVCaptureVideoDataOutputSampleBufferDelegate {
public:
    static NSRef<RecordingVideoDelegate> make();

    void captureOutputDidOutputSampleBuffer(AVCaptureOutput*, CMSampleBufferRef sampleBuffer, AVCaptureConnection*) override;
    void captureOutputDidDropSampleBuffer(AVCaptureOutput*, CMSampleBufferRef sampleBuffer, AVCaptureConnection*) override;

    std::vector<RecordedBuffer> buffers() const;
    bool waitForBuffers(std::size_t count, const std::function<bool(const RecordedBuffer&)>& matching = nullptr) const;

private:
    RecordingVideoDelegate() = default;
    void record(CMSampleBufferRef sampleBuffer, bool dropped);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<RecordedBuffer> m_buffers;
};

class RecordingAudioDelegate final : public AVCaptureAudioDataOutputSampleBufferDelegate {
public:
    static NSRef<RecordingAudioDelegate> make();

    void captureOutputDidOutputSampleBuffer(AVCaptureOutput*, CMSampleBufferRef sampleBuffer, AVCaptureConnection*) override;

    std::vector<RecordedBuffer> buffers() const;
    bool waitForBuffers(std::size_t count, const std::function<bool(const RecordedBuffer&)>& matching = nullptr) const;

private:
    RecordingAudioDelegate() = default;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<RecordedBuffer> m_buffers;
};

// Records the notifications of one name (from any sender, or one object) while it lives; the
// handler runs on the posting thread.
class NotificationRecorder {
public:
    NotificationRecorder(NSString* name, NSObject* object = nullptr);
    ~NotificationRecorder();
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    // The senders, retained, in posting order.
    std::vector<NSRef<NSObject>> senders() const;
    bool waitFor(const std::function<bool(const std::vector<NSRef<NSObject>>&)>& condition) const;

private:
    NSObject* m_token = nullptr;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<NSRef<NSObject>> m_senders;
};

} // namespace KorosGstTest
