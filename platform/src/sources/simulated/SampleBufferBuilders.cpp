/*
 * Builds sample buffers whose contents follow exactly from a request, for video and for audio.
 * Video bytes are filled first, then wrapped in a pixel buffer that takes over the memory, and
 * that is wrapped in a sample buffer. Audio gets a 16-bit PCM description, then one or more data
 * buffers and a frame count derived from their size.
 */
#include "Platform/Simulated/Simulation.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace KorosPlatform {

namespace {

// The buffer's bytes, freed when the pixel buffer dies.
void FreeBytes(void* refCon, const void*)
{
    // Must stay the array form, to match the new[] in MakeVideoSampleBuffer.
    delete[] static_cast<std::uint8_t*>(refCon);
}

} // namespace

// The sum wraps at 256, so the value can be recomputed for any position: x 100, y 10, channel 2
// gives 300 + 70 + 122 = 492, stored as 236.
std::uint8_t GradientByte(std::size_t x, std::size_t y, std::size_t channel)
{
    return static_cast<std::uint8_t>(x * 3 + y * 7 + channel * 61);
}

NSRef<opaqueCMSampleBuffer> MakeVideoSampleBuffer(const VideoBufferSpec& request)
{
    // Without a stride, rows are packed at 4 bytes a pixel: width 640 gives 2560. dataSize can
    // then make the memory larger or smaller than height times stride.
    const std::size_t bytesPerRow = request.bytesPerRow ? request.bytesPerRow : request.width * 4;
    const std::size_t size = request.dataSize.value_or(request.height * bytesPerRow);
    // One spare byte so that even an empty buffer has an address.
    auto* bytes = new std::uint8_t[size + 1]();
    for (std::size_t offset = 0; offset < size; ++offset) {
        // The stride is 0 when both it and the width are 0, so these tests avoid dividing by zero.
        const std::size_t y = bytesPerRow ? offset / bytesPerRow : 0;
        const std::size_t inRow = bytesPerRow ? offset % bytesPerRow : offset;
        switch (request.fill) {
        case VideoBufferSpec::Fill::Zero:
        case VideoBufferSpec::Fill::Bytes:
            break;
        case VideoBufferSpec::Fill::Gradient:
            // With a stride of 2560, offset 2569 is row 1, byte 9, hence pixel 2, channel 1: 6 + 7
            // + 61 = 74.
            bytes[offset] = GradientByte(inRow / 4, y, inRow % 4);
            break;
        case VideoBufferSpec::Fill::Constant:
            bytes[offset] = request.pixel[inRow % 4];
            break;
        }
    }
    if (request.fill == VideoBufferSpec::Fill::Bytes) {
        // Bytes beyond `size` are cut off, and a shorter input leaves the zeros from the
        // allocation behind it.
        std::memcpy(bytes, request.bytes.data(), std::min(size, request.bytes.size()));
    }
    CVPixelBufferRef pixels = nullptr;
    if (CVPixelBufferCreateWithBytesAndSize(nullptr, request.width, request.height, request.pixelFormat, bytes,
                                            bytesPerRow, size, FreeBytes, bytes, nullptr, &pixels)
        != kCVReturnSuccess) {
        // No pixel buffer exists to call FreeBytes, so the memory is released here.
        delete[] bytes;
        return nullptr;
    }
    auto pixelBuffer = NSRef<CVPixelBuffer>::adopt(pixels);
    CVPixelBufferSetRefusesLock(pixels, request.refusesLock);
    const CMSampleTimingInfo timing{request.duration, request.presentationTimeStamp, kCMTimeInvalid};
    CMSampleBufferRef sample = nullptr;
    CMSampleBufferCreateForImageBuffer(nullptr, pixels, true, nullptr, nullptr, nullptr, &timing, &sample);
    return NSRef<opaqueCMSampleBuffer>::adopt(sample);
}

NSRef<opaqueCMSampleBuffer> MakeAudioSampleBuffer(const AudioBufferSpec& request)
{
    AudioStreamBasicDescription asbd{};
    asbd.mSampleRate = request.sampleRate;
    asbd.mFormatID = kAudioFormatLinearPCM;
    asbd.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked
        | (request.bufferCount > 1 ? kAudioFormatFlagIsNonInterleaved : 0);
    asbd.mChannelsPerFrame = request.channels;
    asbd.mBitsPerChannel = 16;
    asbd.mFramesPerPacket = 1;
    // With several buffers each holds one channel, so a frame takes 2 bytes in each of them.
    // Interleaved stereo takes 4.
    asbd.mBytesPerFrame = request.bufferCount > 1 ? 2 : 2 * request.channels;
    asbd.mBytesPerPacket = asbd.mBytesPerFrame;
    CMAudioFormatDescriptionRef description = nullptr;
    CMAudioFormatDescriptionCreate(nullptr, &asbd, 0, nullptr, 0, nullptr, nullptr, &description);
    auto format = NSRef<opaqueCMFormatDescription>::adopt(const_cast<opaqueCMFormatDescription*>(description));

    // Given bytes win over byteCount. Otherwise the data counts 0, 1, 2 and so on, starting again
    // after 255.
    std::vector<std::uint8_t> bytes = request.bytes;
    if (bytes.empty()) {
        bytes.resize(request.byteCount);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i);
        }
    }
    // Each buffer gets a copy of the same bytes, and a negative count is treated as none.
    std::vector<std::vector<std::uint8_t>> buffers(static_cast<std::size_t>(std::max(0, request.bufferCount)), bytes);
    const std::size_t frameBytes = asbd.mBytesPerFrame ? asbd.mBytesPerFrame : 1;
    // Counts the frames of a single buffer and drops an incomplete one: 1024 bytes are 256 frames
    // of interleaved stereo, or 512 when split into buffers. The divisor falls back to 1 for zero
    // channels.
    const auto frames = static_cast<std::int64_t>(bytes.size() / frameBytes);
    CMSampleBufferRef sample = nullptr;
    CMSampleBufferCreateWithAudioBuffers(description, buffers,
                                         CMSampleTimingInfo{request.duration, request.presentationTimeStamp, kCMTimeInvalid},
                                         frames, &sample);
    return NSRef<opaqueCMSampleBuffer>::adopt(sample);
}

} // namespace KorosPlatform
