/*
 * Builds audio and video sample buffers from small request structs and reads them back through the
 * CoreMedia and CoreVideo functions, checking sizes, statuses, timing and lifetimes. A
 * parameterised test covers how an audio buffer list is filled or refused; the others cover pixel
 * locking, release callbacks, time arithmetic and format descriptions. Objects received through an
 * out parameter of a Create or Retained call belong to the test, which releases them by hand,
 * while results of Get calls are borrowed from their owner.
 */
#include "TestSupport.h"

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/CoreMedia/CoreMedia.h"

#include <cmath>
#include <cstddef>
#include <cstring>

using KorosPlatform::AudioBufferSpec;
using KorosPlatform::MakeAudioSampleBuffer;
using KorosPlatform::MakeVideoSampleBuffer;
using KorosPlatform::VideoBufferSpec;
using KorosPlatformTests::PlatformTest;

namespace {

class SampleBufferTest : public PlatformTest {};

// One call with a list of listSize bytes for a sample of bufferCount buffers. The name becomes the
// test's suffix, so googletest needs it unique and made of letters, digits or underscores.
struct CapacityCase {
    const char* name;
    int bufferCount;
    std::size_t listSize;
    OSStatus expectedStatus;
};

class AudioBufferListCapacityTest : public SampleBufferTest, public testing::WithParamInterface<CapacityCase> {};

// The list the caller passes is a fixed-size area: the platform may never write past listSize.
TEST_P(AudioBufferListCapacityTest, FillsOnlyWhatFitsTheCallersList)
{
    const CapacityCase& c = GetParam();
    AudioBufferSpec request;
    request.bufferCount = c.bufferCount;
    // This is the size of each buffer, not of all together: every entry is expected to report 96
    // below.
    request.byteCount = 96;
    auto sample = MakeAudioSampleBuffer(request);

    // Guard bytes after the caller's list catch any write beyond it.
    std::vector<std::uint8_t> area(c.listSize + 32, 0xAB);
    auto* list = reinterpret_cast<AudioBufferList*>(area.data());
    CMBlockBufferRef block = nullptr;
    // Starts at zero so that the check below proves the call wrote it, even when it refuses the
    // list.
    std::size_t needed = 0;
    const OSStatus status = CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
        sample, &needed, list, c.listSize, nullptr, nullptr,
        kCMSampleBufferFlag_AudioBufferList_Assure16ByteAlignment, &block);

    EXPECT_EQ(status, c.expectedStatus);
    // The required size is reported on success and refusal alike, so a caller can allocate and try
    // again. With an 8-byte header and 16-byte entries, two buffers need 8 + 2 * 16 = 40 and none
    // need 8.
    EXPECT_EQ(needed, offsetof(AudioBufferList, mBuffers) + static_cast<std::size_t>(c.bufferCount) * sizeof(AudioBuffer));
    for (std::size_t i = c.listSize; i < area.size(); ++i) {
        ASSERT_EQ(area[i], 0xAB) << "written past the list at byte " << i;
    }
    // A refusal is all or nothing: no block buffer is handed out and the caller's list keeps its
    // 0xAB fill. With no reference to release, the test can return here.
    if (status != noErr) {
        EXPECT_EQ(block, nullptr);
        for (std::size_t i = 0; i < c.listSize; ++i) {
            ASSERT_EQ(area[i], 0xAB) << "a refused call filled byte " << i;
        }
        return;
    }
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(list->mNumberBuffers, static_cast<UInt32>(c.bufferCount));
    for (int i = 0; i < c.bufferCount; ++i) {
        // AudioBufferList declares room for one entry only, so later entries are copied out of the
        // raw bytes rather than indexed past the end of mBuffers.
        AudioBuffer entry;
        std::memcpy(&entry, area.data() + offsetof(AudioBufferList, mBuffers) + static_cast<std::size_t>(i) * sizeof entry,
                    sizeof entry);
        EXPECT_EQ(entry.mDataByteSize, 96u);
        // The call asked for 16-byte alignment by flag, and it must hold for each buffer's data,
        // not just the first.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(entry.mData) % 16, 0u);
        EXPECT_EQ(static_cast<const std::uint8_t*>(entry.mData)[5], 5);
    }
    // A successful call passes one reference on the block buffer to the caller, who must give it
    // back.
    CFRelease(block);
}

// A single entry takes 8 + 16 = 24 bytes, exactly sizeof(AudioBufferList), so a 16-byte list is
// refused, as is a 24-byte one for two buffers. A sample without audio data has its own status,
// although the list would be large enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioBufferListCapacityTest,
    testing::Values(CapacityCase{"OneBufferInRoomForOne", 1, sizeof(AudioBufferList), noErr},
                    CapacityCase{"TwoBuffersInRoomForOne", 2, sizeof(AudioBufferList), kCMSampleBufferError_ArrayTooSmall},
                    CapacityCase{"TwoBuffersInRoomForTwo", 2, offsetof(AudioBufferList, mBuffers) + 2 * sizeof(AudioBuffer),
                                 noErr},
                    CapacityCase{"OneBufferInTooSmallList", 1, 16, kCMSampleBufferError_ArrayTooSmall},
                    CapacityCase{"NoAudioData", 0, sizeof(AudioBufferList), kCMSampleBufferError_BufferHasNoSampleSizes}),
    [](const testing::TestParamInfo<CapacityCase>& info) { return info.param.name; });

// The pointers in the list lead into memory kept by the block buffer, so they stay good until that
// is released, whatever happens to the sample.
TEST_F(SampleBufferTest, RetainedBlockBufferKeepsTheBytesAfterTheSampleBufferIsGone)
{
    AudioBufferSpec request;
    request.bytes = {1, 2, 3, 4};
    auto sample = MakeAudioSampleBuffer(request);
    AudioBufferList list{};
    CMBlockBufferRef block = nullptr;
    ASSERT_EQ(CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(sample, nullptr, &list, sizeof list, nullptr,
                                                                      nullptr, 0, &block),
              noErr);
    // The request sets no channel count, so this is the default of two.
    EXPECT_EQ(list.mBuffers[0].mNumberChannels, 2u);
    // Drops the test's hold on the sample before the bytes are read; reading first would prove
    // nothing about the block buffer.
    sample = nullptr;
    EXPECT_EQ(static_cast<const std::uint8_t*>(list.mBuffers[0].mData)[3], 4);
    EXPECT_EQ(CMBlockBufferGetDataLength(block), 4u);
    CFRelease(block);
}

// Rows are padded here: 8 pixels of 4 bytes fill 32 of the 40 bytes, so code that computes the
// stride from the width would read the wrong place.
TEST_F(SampleBufferTest, VideoBufferCarriesItsPixelsTimingAndADescription)
{
    VideoBufferSpec request;
    request.width = 8;
    request.height = 2;
    request.bytesPerRow = 40;
    request.presentationTimeStamp = CMTimeMake(1500, 1000);
    request.duration = CMTimeMake(1, 25);
    auto sample = MakeVideoSampleBuffer(request);
    CVPixelBufferRef pixels = CMSampleBufferGetImageBuffer(sample);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(CVPixelBufferGetBytesPerRow(pixels), 40u);
    // Padding counts towards the size: 2 rows * 40 bytes = 80.
    EXPECT_EQ(CVPixelBufferGetDataSize(pixels), 80u);
    // 1500 / 1000 = 1.5 seconds, and the duration below is 1 / 25 = 0.04.
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(CMSampleBufferGetPresentationTimeStamp(sample)), 1.5);
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(CMSampleBufferGetDuration(sample)), 0.04);
    const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(CMSampleBufferGetFormatDescription(sample));
    EXPECT_EQ(size.width, 8);
    EXPECT_EQ(size.height, 2);
    AudioBufferList list{};
    // Asking a video sample for audio is refused by media type, before any question of room in the
    // list.
    EXPECT_EQ(CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(sample, nullptr, &list, sizeof list, nullptr,
                                                                      nullptr, 0, nullptr),
              kCMSampleBufferError_InvalidMediaTypeForOperation);
    ASSERT_EQ(CVPixelBufferLockBaseAddress(pixels, 0), kCVReturnSuccess);
    const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(pixels));
    // Row 1 starts at byte 40, pixel 3 lies 12 bytes further and its channel 2 two more, giving
    // byte 54. GradientByte takes the same position as column, row and channel.
    EXPECT_EQ(base[40 + 4 * 3 + 2], KorosPlatform::GradientByte(3, 1, 2));
    CVPixelBufferUnlockBaseAddress(pixels, 0);
}

// The lock is a count: the address appears with the first lock and goes only when each lock has
// been matched by an unlock. An unlock without a lock is an error.
TEST_F(SampleBufferTest, PixelBufferAddressIsReadableOnlyWhileLockedAndLocksNest)
{
    VideoBufferSpec request;
    request.dataSize = 10; // undersized on purpose
    auto sample = MakeVideoSampleBuffer(request);
    CVPixelBufferRef pixels = CMSampleBufferGetImageBuffer(sample);
    EXPECT_EQ(CVPixelBufferGetDataSize(pixels), 10u);
    EXPECT_EQ(CVPixelBufferGetBaseAddress(pixels), nullptr);
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(pixels, 0), kCVReturnError);
    ASSERT_EQ(CVPixelBufferLockBaseAddress(pixels, 0), kCVReturnSuccess);
    ASSERT_EQ(CVPixelBufferLockBaseAddress(pixels, 0), kCVReturnSuccess);
    EXPECT_EQ(CVPixelBufferGetLockCount(pixels), 2);
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(pixels, 0), kCVReturnSuccess);
    // One of the two locks is still held, so the address must remain available.
    EXPECT_NE(CVPixelBufferGetBaseAddress(pixels), nullptr);
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(pixels, 0), kCVReturnSuccess);
    EXPECT_EQ(CVPixelBufferGetBaseAddress(pixels), nullptr);

    // A refused lock does not raise the count, so a caller whose lock failed must not unlock.
    CVPixelBufferSetRefusesLock(pixels, true);
    EXPECT_EQ(CVPixelBufferLockBaseAddress(pixels, 0), kCVReturnError);
    EXPECT_EQ(CVPixelBufferGetLockCount(pixels), 0);
}

TEST_F(SampleBufferTest, BufferOverCallerBytesRunsTheReleaseCallbackOnce)
{
    // Static variables can be used by a lambda without capturing them, and only a captureless
    // lambda converts to the plain function pointer the call takes.
    static int calls;
    static const void* releasedBase;
    // Static values survive a repeated run of the test in one process, so both the count and its
    // checks start afresh here.
    calls = 0;
    std::uint8_t bytes[64] = {};
    CVPixelBufferRef pixels = nullptr;
    ASSERT_EQ(CVPixelBufferCreateWithBytes(
                  nullptr, 4, 4, kCVPixelFormatType_32BGRA, bytes, 16,
                  [](void* refCon, const void* base) {
                      ++calls;
                      releasedBase = base;
                      EXPECT_EQ(refCon, &calls);
                  },
                  &calls, nullptr, &pixels),
              kCVReturnSuccess);
    // 4 rows of 16 bytes are 64, the whole of the caller's array, which must outlive the pixel
    // buffer.
    EXPECT_EQ(CVPixelBufferGetDataSize(pixels), 64u);
    // The extra retain and release cancel out, so the callback must wait for the release that
    // drops the creation reference. It then runs within that call, as the count is checked
    // straight after.
    CVPixelBufferRetain(pixels);
    CVPixelBufferRelease(pixels);
    EXPECT_EQ(calls, 0);
    CVPixelBufferRelease(pixels);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(releasedBase, bytes);
}

TEST_F(SampleBufferTest, TimesConvertCompareAndReportInvalidAsNaN)
{
    EXPECT_TRUE(std::isnan(CMTimeGetSeconds(kCMTimeInvalid)));
    // The valid flag alone is not enough: a zero timescale cannot be divided by, so the result is
    // NaN rather than infinity.
    EXPECT_TRUE(std::isnan(CMTimeGetSeconds(CMTime{1, 0, kCMTimeFlags_Valid, 0})));
    EXPECT_FALSE(CMTIME_IS_VALID(CMTimeMake(1, 0)));
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(CMTimeMake(3, 50)), 0.06);
    EXPECT_EQ(CMTimeCompare(CMTimeMake(1001, 30000), CMTimeMake(1, 30)), 1);
    EXPECT_EQ(CMTimeCompare(CMTimeMake(2, 60), CMTimeMake(1, 30)), 0);
    // 1 / 3 of 1000 is 333.33, which becomes 333.
    EXPECT_EQ(CMTimeConvertScale(CMTimeMake(1, 3), 1000).value, 333);
}

TEST_F(SampleBufferTest, AudioDescriptionKeepsLayoutAndStreamDescriptionOrNone)
{
    AudioStreamBasicDescription asbd{};
    asbd.mSampleRate = 44100;
    asbd.mFormatID = kAudioFormatLinearPCM;
    AudioChannelLayout layout{};
    layout.mChannelLayoutTag = kAudioChannelLayoutTag_StereoHeadphones;
    CMAudioFormatDescriptionRef withBoth = nullptr;
    ASSERT_EQ(CMAudioFormatDescriptionCreate(nullptr, &asbd, sizeof layout, &layout, 0, nullptr, nullptr, &withBoth),
              noErr);
    std::size_t size = 0;
    const AudioChannelLayout* stored = CMAudioFormatDescriptionGetChannelLayout(withBoth, &size);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(size, sizeof layout);
    EXPECT_EQ(stored->mChannelLayoutTag, kAudioChannelLayoutTag_StereoHeadphones);
    EXPECT_DOUBLE_EQ(CMAudioFormatDescriptionGetStreamBasicDescription(withBoth)->mSampleRate, 44100);
    EXPECT_EQ(CMFormatDescriptionGetMediaType(withBoth), kCMMediaType_Audio);
    // No extensions were passed at creation, so a lookup yields null rather than an error.
    EXPECT_EQ(CMFormatDescriptionGetExtension(withBoth, kCMFormatDescriptionExtension_FormatName), nullptr);

    CMAudioFormatDescriptionRef bare = nullptr;
    ASSERT_EQ(CMAudioFormatDescriptionCreate(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, &bare), noErr);
    EXPECT_EQ(CMAudioFormatDescriptionGetStreamBasicDescription(bare), nullptr);
    // The size still holds the earlier layout's size, so the zero below shows that the call
    // overwrites it even when there is no layout.
    EXPECT_EQ(CMAudioFormatDescriptionGetChannelLayout(bare, &size), nullptr);
    EXPECT_EQ(size, 0u);

    // A layout that names more channel descriptions than its size holds is refused.
    layout.mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    layout.mNumberChannelDescriptions = 3;
    CMAudioFormatDescriptionRef lying = nullptr;
    EXPECT_NE(CMAudioFormatDescriptionCreate(nullptr, &asbd, sizeof layout, &layout, 0, nullptr, nullptr, &lying), noErr);
    // The failed call leaves nothing to release, so only the two good descriptions are released
    // below.
    EXPECT_EQ(lying, nullptr);
    CFRelease(withBoth);
    CFRelease(bare);
}

TEST_F(SampleBufferTest, VideoDescriptionExtensionsAreReadThroughCoreFoundation)
{
    auto horizontal = NSNumber::numberWithInt(10);
    auto vertical = NSNumber::numberWithInt(11);
    // The arrays take mutable NSObject pointers while the key constants are const, hence the
    // casts; values and keys pair up by index.
    NSObject* spacingValues[] = {horizontal, vertical};
    NSObject* spacingKeys[] = {const_cast<NSString*>(kCVImageBufferPixelAspectRatioHorizontalSpacingKey),
                               const_cast<NSString*>(kCVImageBufferPixelAspectRatioVerticalSpacingKey)};
    auto aspect = NSDictionary::dictionaryWithObjects(spacingValues, spacingKeys, 2);
    NSObject* key = const_cast<NSString*>(kCVImageBufferPixelAspectRatioKey);
    NSObject* value = aspect;
    // The aspect ratio is a dictionary nested inside the extensions dictionary, so reading 10 back
    // takes two lookups and a number conversion.
    auto extensions = NSDictionary::dictionaryWithObjects(&value, &key, 1);
    CMVideoFormatDescriptionRef description = nullptr;
    ASSERT_EQ(CMVideoFormatDescriptionCreate(nullptr, FourCC("2vuy"), 720, 480, extensions, &description), noErr);
    // Borrowed from the description, so it must not be released and is used only before the
    // description goes.
    auto found = static_cast<CFDictionaryRef>(CMFormatDescriptionGetExtension(description, kCVImageBufferPixelAspectRatioKey));
    ASSERT_NE(found, nullptr);
    std::int32_t h = 0;
    ASSERT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(
                                     found, kCVImageBufferPixelAspectRatioHorizontalSpacingKey)),
                                 kCFNumberSInt32Type, &h));
    EXPECT_EQ(h, 10);
    EXPECT_EQ(CMFormatDescriptionGetMediaSubType(description), FourCC("2vuy"));
    // The audio getter answers null for a video description instead of misreading it.
    EXPECT_EQ(CMAudioFormatDescriptionGetStreamBasicDescription(description), nullptr);
    CFRelease(description);
}

} // namespace
