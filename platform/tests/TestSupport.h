#pragma once

#include "Platform/AVFoundation/AVFoundation.h"
#include "Platform/Foundation/Foundation.h"
#include "Platform/Simulated/Simulation.h"

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace KorosPlatformTests {

// Waits for something another thread does. The timeout only keeps a broken build from hanging;
// no test depends on how long anything takes.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tried before the clock is read, so a condition already true succeeds even
    // with a zero timeout. It runs on the calling thread, about once per millisecond, and must do
    // its own locking.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A one-shot signal between threads.
class Latch {
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers an open() that came before the wait as well as spurious wake-ups; a
        // timeout gives false.
        return m_changed.wait_for(lock, timeout, [this] { return m_open; });
    }
    bool isOpen() const
    {
        std::lock_guard lock(m_mutex);
        return m_open;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// The ERROR lines logged while it exists, without glog's prefix; glog calls send() on the logging thread.
class ErrorLog : public google::LogSink {
public:
    ErrorLog() { google::AddLogSink(this); }
    ~ErrorLog() override { google::RemoveLogSink(this); }
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    void send(google::LogSeverity severity, const char* /*full*/, const char* /*base*/, int /*line*/,
              const google::LogMessageTime& /*time*/, const char* message, std::size_t length) override
    {
        if (severity == google::GLOG_ERROR) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(message, length);
        }
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A count line of a capture queue's exception log, "<n> more exception(s) escaped blocks on dispatch queue
// "<label>" in <seconds> s; the last: <what>": n and what, or nothing for any other line.
struct ExceptionCount {
    int more;
    std::string last;
};

inline std::optional<ExceptionCount> ParseExceptionCount(const std::string& line, const std::string& label)
{
    int more = 0;
    const char* const end = line.data() + line.size();
    const auto [afterNumber, error] = std::from_chars(line.data(), end, more);
    if (error != std::errc() || more <= 0) {
        return std::nullopt;
    }
    const std::string head = std::string(more == 1 ? " more exception" : " more exceptions") +
                             " escaped blocks on dispatch queue \"" + label + "\" in ";
    const std::string rest(afterNumber, end);
    const std::size_t seconds = head.size();
    const std::size_t tail = rest.find(" s; the last: ", seconds);
    if (rest.compare(0, head.size(), head) != 0 || tail == std::string::npos ||
        rest.find_first_not_of("0123456789.", seconds) != tail || rest[tail - 2] != '.') {
        return std::nullopt;
    }
    return ExceptionCount{more, rest.substr(tail + std::string(" s; the last: ").size())};
}

// Every test starts from the default simulation and must give back every platform object it made.
class PlatformTest : public testing::Test {
protected:
    void SetUp() override
    {
        KorosPlatform::Simulation::instance().reset();
        // Counted after the reset, so the default devices belong to the baseline.
        m_liveAtStart = NSObject::liveObjectCount();
    }

    void TearDown() override
    {
        // The default device set again (the same objects as at the start, in number); blocks still
        // queued on other threads may hold the last references for a moment.
        KorosPlatform::Simulation::instance().reset();
        const bool balanced = WaitFor([this] { return NSObject::liveObjectCount() == m_liveAtStart; });
        EXPECT_TRUE(balanced) << "platform objects alive: " << NSObject::liveObjectCount() << ", at start "
                              << m_liveAtStart;
    }

    std::int64_t m_liveAtStart = 0;
};

// Records what a data output hands to its delegate; thread-safe.
class RecordingVideoDelegate : public AVCaptureVideoDataOutputSampleBufferDelegate {
public:
    struct Frame {
        std::size_t width;
        std::size_t height;
        OSType pixelFormat;
        bool dropped;
        std::vector<std::uint8_t> firstRow;
        CMTime presentationTime;
        // Only while keepPixelBuffers is on: the buffer itself and a checksum of its bytes on arrival.
        NSRef<CVPixelBuffer> pixels;
        std::uint64_t checksum = 0;
    };

    // Folds in each byte by xor and multiply (64-bit FNV-1a), wrapping on overflow, so moved bytes
    // change the result as well as altered ones. It covers the whole data size, row padding
    // included. A buffer that cannot be locked gives 0.
    static std::uint64_t Checksum(CVPixelBufferRef pixels)
    {
        std::uint64_t hash = 14695981039346656037ull;
        if (CVPixelBufferLockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
            return 0;
        }
        const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(pixels));
        for (std::size_t i = 0; i < CVPixelBufferGetDataSize(pixels); ++i) {
            hash = (hash ^ base[i]) * 1099511628211ull;
        }
        CVPixelBufferUnlockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
        return hash;
    }

    static RecordingVideoDelegate* create() { return new RecordingVideoDelegate(); }

    void captureOutputDidOutputSampleBuffer(AVCaptureOutput*, CMSampleBufferRef sampleBuffer, AVCaptureConnection*) override
    {
        record(sampleBuffer, false);
    }
    void captureOutputDidDropSampleBuffer(AVCaptureOutput*, CMSampleBufferRef sampleBuffer, AVCaptureConnection*) override
    {
        record(sampleBuffer, true);
    }

    std::vector<Frame> frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames.size();
    }
    int maxConcurrentCalls() const { return m_maxConcurrent.load(); }
    int startedCalls() const { return m_started.load(); }

    // Keeps every buffer delivered (as a consumer that holds frames), with its checksum on arrival.
    void keepPixelBuffers() { m_keep = true; }

    // Makes every call wait until released (to make the delegate fall behind).
    void holdCalls() { m_hold = true; }
    // The flag changes under the mutex, so a call in record() cannot miss the wake-up between
    // testing it and going to sleep.
    void releaseCalls()
    {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_released.notify_all();
    }
    // Calls that ran on a queue other than this one are counted as misplaced.
    void setExpectedQueue(dispatch_queue_t queue) { m_expectedQueue.store(queue); }
    int misplacedCalls() const { return m_misplaced.load(); }

    // The next `count` calls raise std::runtime_error instead of recording (as a failing consumer would).
    void raiseFromNextCalls(int count) { m_raisesLeft = count; }
    int raisesLeft() const { return m_raisesLeft.load(); }

private:
    RecordingVideoDelegate() = default;

    void record(CMSampleBufferRef sampleBuffer, bool dropped)
    {
        if (dispatch_queue_t expected = m_expectedQueue.load(); expected && !dispatch_queue_is_current(expected)) {
            ++m_misplaced;
        }
        ++m_started;
        if (int left = m_raisesLeft.load(); left > 0 && m_raisesLeft.compare_exchange_strong(left, left - 1)) {
            throw std::runtime_error("the delegate refuses this buffer");
        }
        const int inside = ++m_inside;
        int seen = m_maxConcurrent.load();
        while (inside > seen && !m_maxConcurrent.compare_exchange_weak(seen, inside)) {
        }
        Frame frame{};
        CVPixelBufferRef pixels = CMSampleBufferGetImageBuffer(sampleBuffer);
        frame.width = CVPixelBufferGetWidth(pixels);
        frame.height = CVPixelBufferGetHeight(pixels);
        frame.pixelFormat = CVPixelBufferGetPixelFormatType(pixels);
        frame.dropped = dropped;
        frame.presentationTime = CMSampleBufferGetPresentationTimeStamp(sampleBuffer);
        if (m_keep && !dropped) {
            frame.pixels = NSRef<CVPixelBuffer>::retained(pixels);
            frame.checksum = Checksum(pixels);
        }
        if (CVPixelBufferLockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly) == kCVReturnSuccess) {
            const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(pixels));
            const std::size_t length = std::min(CVPixelBufferGetBytesPerRow(pixels), CVPixelBufferGetDataSize(pixels));
            frame.firstRow.assign(base, base + length);
            CVPixelBufferUnlockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
        }
        {
            std::unique_lock lock(m_mutex);
            m_released.wait(lock, [this] { return !m_hold; });
            m_frames.push_back(std::move(frame));
        }
        --m_inside;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_hold = false;
    std::atomic<bool> m_keep{false};
    std::vector<Frame> m_frames;
    std::atomic<int> m_inside{0};
    std::atomic<int> m_started{0};
    std::atomic<int> m_maxConcurrent{0};
    std::atomic<dispatch_queue_t> m_expectedQueue{nullptr};
    std::atomic<int> m_misplaced{0};
    std::atomic<int> m_raisesLeft{0};
};

// Records the bytes, times and channel count of audio buffers, copied out so that they outlast the
// callback.
class RecordingAudioDelegate : public AVCaptureAudioDataOutputSampleBufferDelegate {
public:
    struct Buffer {
        std::vector<std::uint8_t> bytes;
        CMTime duration;
        CMTime presentationTime;
        std::uint32_t channels;
    };

    static RecordingAudioDelegate* create() { return new RecordingAudioDelegate(); }

    void captureOutputDidOutputSampleBuffer(AVCaptureOutput*, CMSampleBufferRef sampleBuffer, AVCaptureConnection*) override
    {
        AudioBufferList list{};
        CMBlockBufferRef block = nullptr;
        Buffer buffer{{}, CMSampleBufferGetDuration(sampleBuffer), CMSampleBufferGetPresentationTimeStamp(sampleBuffer), 0};
        // list has room for one AudioBuffer, so only the first is read. If the call fails, the
        // record is still stored, with no bytes and 0 channels.
        if (CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(sampleBuffer, nullptr, &list, sizeof list, nullptr,
                                                                    nullptr, 1, &block)
            == noErr) {
            const auto* data = static_cast<const std::uint8_t*>(list.mBuffers[0].mData);
            buffer.bytes.assign(data, data + list.mBuffers[0].mDataByteSize);
            buffer.channels = list.mBuffers[0].mNumberChannels;
            // The block owns the memory data points to, so it is released after the copy.
            CFRelease(block);
        }
        std::lock_guard lock(m_mutex);
        m_buffers.push_back(std::move(buffer));
    }

    std::vector<Buffer> buffers() const
    {
        std::lock_guard lock(m_mutex);
        return m_buffers;
    }
    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_buffers.size();
    }

private:
    RecordingAudioDelegate() = default;

    mutable std::mutex m_mutex;
    std::vector<Buffer> m_buffers;
};

} // namespace KorosPlatformTests
