/*
 * Records what capture callbacks and notifications deliver, so that a test can wait for it and
 * inspect it from another thread. Each callback appends to a list under a mutex and signals a
 * condition variable; the waiting methods check the list under the same mutex for up to 20
 * seconds, and the accessors return copies. Conditions that have no such signal can be polled with
 * WaitFor.
 */
#include "CaptureRecorders.h"

#include "Platform/CoreVideo/CVPixelBuffer.h"

#include <algorithm>
#include <thread>

namespace KorosGstTest {

// The condition is tested before the deadline, so one that already holds succeeds at once, and one
// that comes true during the last sleep still counts. It runs on the calling thread, and a slow
// condition can overrun the limit.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

NSRef<RecordingVideoDelegate> RecordingVideoDelegate::make()
{
    return NSRef<RecordingVideoDelegate>::adopt(new RecordingVideoDelegate());
}

void RecordingVideoDelegate::captureOutputDidOutputSampleBuffer(AVCaptureOutput*, CMSampleBufferRef sampleBuffer,
                                                                AVCaptureConnection*)
{
    record(sampleBuffer, false);
}

// Dropped buffers join the same list as delivered ones, so a wait without a filter counts both. A
// test that cares has to look at the dropped flag.
void RecordingVideoDelegate::captureOutputDidDropSampleBuffer(AVCaptureOutput*, CMSampleBufferRef sampleBuffer,
                                                              AVCaptureConnection*)
{
    record(sampleBuffer, true);
}

void RecordingVideoDelegate::record(CMSampleBufferRef sampleBuffer, bool dropped)
{
    RecordedBuffer buffer;
    buffer.dropped = dropped;
    CVPixelBufferRef pixels = CMSampleBufferGetImageBuffer(sampleBuffer);
    buffer.width = CVPixelBufferGetWidth(pixels);
    buffer.height = CVPixelBufferGetHeight(pixels);
    buffer.bytesPerRow = CVPixelBufferGetBytesPerRow(pixels);
    buffer.pixelFormat = CVPixelBufferGetPixelFormatType(pixels);
    buffer.presentation = CMSampleBufferGetPresentationTimeStamp(sampleBuffer);
    buffer.duration = CMSampleBufferGetDuration(sampleBuffer);
    // The base address may be used only while the buffer is locked, so the first four bytes are
    // copied out before unlocking. The head stays empty if the lock fails.
    if (pixels && CVPixelBufferLockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly) == kCVReturnSuccess) {
        const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(pixels));
        buffer.head.assign(base, base + 4);
        CVPixelBufferUnlockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
    }
    // The record is filled in before the lock is taken, which keeps a waiting test from being held
    // up by the pixel access.
    std::lock_guard lock(m_mutex);
    m_buffers.push_back(std::move(buffer));
    m_changed.notify_all();
}

std::vector<RecordedBuffer> RecordingVideoDelegate::buffers() const
{
    std::lock_guard lock(m_mutex);
    return m_buffers;
}

// Counts from the start of the recording on every wakeup, so buffers that arrived before the call
// count too. The filter runs with the mutex held and blocks incoming callbacks meanwhile.
bool RecordingVideoDelegate::waitForBuffers(std::size_t count,
                                            const std::function<bool(const RecordedBuffer&)>& matching) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
        std::size_t found = 0;
        for (const RecordedBuffer& buffer : m_buffers) {
            // The conditional applies to the whole "or" expression, so an empty filter adds 1 for
            // each buffer without being called.
            found += !matching || matching(buffer) ? 1 : 0;
        }
        return found >= count;
    });
}

NSRef<RecordingAudioDelegate> RecordingAudioDelegate::make()
{
    return NSRef<RecordingAudioDelegate>::adopt(new RecordingAudioDelegate());
}

void RecordingAudioDelegate::captureOutputDidOutputSampleBuffer(AVCaptureOutput*, CMSampleBufferRef sampleBuffer,
                                                                AVCaptureConnection*)
{
    RecordedBuffer buffer;
    buffer.presentation = CMSampleBufferGetPresentationTimeStamp(sampleBuffer);
    buffer.duration = CMSampleBufferGetDuration(sampleBuffer);
    buffer.samples = CMSampleBufferGetNumSamples(sampleBuffer);
    if (const AudioStreamBasicDescription* asbd =
            CMAudioFormatDescriptionGetStreamBasicDescription(CMSampleBufferGetFormatDescription(sampleBuffer))) {
        buffer.sampleRate = asbd->mSampleRate;
        buffer.channels = asbd->mChannelsPerFrame;
    }
    // Leaves room for a single AudioBuffer, which is enough for interleaved audio, where all
    // channels share one buffer.
    std::vector<std::uint8_t> listBytes(sizeof(AudioBufferList));
    auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
    CMBlockBufferRef block = nullptr;
    // The retained block owns the memory the list points to, so the bytes are copied before it is
    // released. At most 8 are kept: a buffer of 6 bytes gives a head of 6.
    if (CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(sampleBuffer, nullptr, list, listBytes.size(), nullptr,
                                                                nullptr, 0, &block)
        == noErr) {
        buffer.bytes = list->mBuffers[0].mDataByteSize;
        const auto* data = static_cast<const std::uint8_t*>(list->mBuffers[0].mData);
        buffer.head.assign(data, data + std::min<std::size_t>(buffer.bytes, 8));
        CFRelease(block);
    }
    std::lock_guard lock(m_mutex);
    m_buffers.push_back(std::move(buffer));
    m_changed.notify_all();
}

std::vector<RecordedBuffer> RecordingAudioDelegate::buffers() const
{
    std::lock_guard lock(m_mutex);
    return m_buffers;
}

// Follows the same counting rule as the video recorder, earlier buffers included.
bool RecordingAudioDelegate::waitForBuffers(std::size_t count,
                                            const std::function<bool(const RecordedBuffer&)>& matching) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
        return static_cast<std::size_t>(std::count_if(m_buffers.begin(), m_buffers.end(), [&](const RecordedBuffer& buffer) {
                   return !matching || matching(buffer);
               }))
            >= count;
    });
}

NotificationRecorder::NotificationRecorder(NSString* name, NSObject* object)
{
    // Runs on the posting thread.
    m_token = NSNotificationCenter::defaultCenter()->addObserverForName(name, object, nullptr, [this](NSNotification* note) {
        std::lock_guard lock(m_mutex);
        // Retaining the sender keeps it valid for the test even if the poster lets go of it after
        // the notification.
        m_senders.push_back(NSRef<NSObject>::retained(note->object()));
        m_changed.notify_all();
    });
}

// The observer block captures a plain pointer to this recorder, so it must be removed before the
// members it uses are gone.
NotificationRecorder::~NotificationRecorder()
{
    NSNotificationCenter::defaultCenter()->removeObserver(m_token);
}

std::vector<NSRef<NSObject>> NotificationRecorder::senders() const
{
    std::lock_guard lock(m_mutex);
    return m_senders;
}

// The condition sees the full list of senders and is tested once before any waiting, so
// notifications posted earlier can satisfy it.
bool NotificationRecorder::waitFor(const std::function<bool(const std::vector<NSRef<NSObject>>&)>& condition) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return condition(m_senders); });
}

} // namespace KorosGstTest
