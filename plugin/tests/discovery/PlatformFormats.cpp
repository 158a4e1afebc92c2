/*
 * Builds the platform's capture formats from plain numbers for the tests, and reads values back in
 * a form they can compare. The video, audio and other-media builders each make a CoreMedia
 * description and pass it to AdoptFormat, which wraps it in a device format and gives up the
 * description. Optional parts are passed on as null or left out of the dictionaries, so that tests
 * can also describe incomplete formats.
 */
#include "PlatformFormats.h"

#include <Core/Interfaces/Property.h>
#include <Platform/AVFoundation/AVFrameRateRange.h>
#include <Platform/AudioToolbox/AudioFormat.h>
#include <Platform/CoreFoundation/CFBase.h>
#include <Platform/CoreFoundation/CFString.h>
#include <Platform/CoreVideo/CVImageBuffer.h>
#include <Platform/Foundation/NSNumber.h>
#include <Platform/Foundation/NSString.h>

#include <stdexcept>

namespace KorosTest {

namespace {

// Takes over the caller's reference to the description, so callers must not release it. A null
// description, the sign that the platform refused the request, becomes an exception, so a test
// fails at its set-up. Formats without frame rates pass null ranges.
NSRef<AVCaptureDeviceFormat> AdoptFormat(CMFormatDescriptionRef description, NSArray* ranges)
{
    if (description == nullptr) {
        throw std::runtime_error("the platform made no format description");
    }
    NSRef<AVCaptureDeviceFormat> format = NSRef<AVCaptureDeviceFormat>::adopt(AVCaptureDeviceFormat::create(description, ranges));
    CFRelease(description);
    return format;
}

} // namespace

// The ends swap because a duration is the inverse of a rate: FpsRange(15, 30) gives {1/30 s, 1/15
// s}, shortest duration first, as the frame rate range expects.
FrameDurations FpsRange(std::int32_t minFps, std::int32_t maxFps)
{
    return {CMTimeMake(1, maxFps), CMTimeMake(1, minFps)};
}

NSRef<NSDictionary> MakeDictionary(std::initializer_list<std::pair<const NSObject*, const NSObject*>> entries)
{
    // The two lists stay parallel: entry i of one belongs to entry i of the other. The casts are
    // there because the dictionary call takes pointers to non-const objects.
    std::vector<NSObject*> keys;
    std::vector<NSObject*> values;
    for (const auto& [key, value] : entries) {
        keys.push_back(const_cast<NSObject*>(key));
        values.push_back(const_cast<NSObject*>(value));
    }
    // Values go before keys here, the reverse of the order in the pairs.
    return NSDictionary::dictionaryWithObjects(values.data(), keys.data(), keys.size());
}

// Either spacing may be missing, which gives a dictionary with one entry or none. The local
// references keep the numbers alive until the dictionary holds them.
NSRef<NSDictionary> MakePixelAspect(std::optional<std::int32_t> horizontal, std::optional<std::int32_t> vertical)
{
    const NSRef<NSNumber> h = horizontal ? NSNumber::numberWithInt(*horizontal) : NSRef<NSNumber>();
    const NSRef<NSNumber> v = vertical ? NSNumber::numberWithInt(*vertical) : NSRef<NSNumber>();
    // Pairs with a nil value are skipped by the dictionary.
    return MakeDictionary({{kCVImageBufferPixelAspectRatioHorizontalSpacingKey, h.get()},
                           {kCVImageBufferPixelAspectRatioVerticalSpacingKey, v.get()}});
}

// The pixel aspect may be an object of any type, so a test can also pass one that is not a
// dictionary. Null leaves the description without extensions.
NSRef<AVCaptureDeviceFormat> MakeVideoFormat(std::int32_t width, std::int32_t height,
                                             const std::vector<FrameDurations>& ranges, const NSObject* pixelAspect)
{
    const NSRef<NSDictionary> extensions =
        pixelAspect != nullptr ? MakeDictionary({{kCVImageBufferPixelAspectRatioKey, pixelAspect}}) : NSRef<NSDictionary>();
    CMVideoFormatDescriptionRef description = nullptr;
    CMVideoFormatDescriptionCreate(kCFAllocatorDefault, FourCC("2vuy"), width, height, extensions.get(), &description);

    // Owns the ranges while the plain pointers beside it are gathered; without it each range would
    // be released at the end of its loop step, before the array could retain it.
    std::vector<NSRef<AVFrameRateRange>> owned;
    std::vector<NSObject*> objects;
    for (const FrameDurations& range : ranges) {
        owned.push_back(NSRef<AVFrameRateRange>::adopt(AVFrameRateRange::create(range.first, range.second)));
        objects.push_back(owned.back().get());
    }
    const NSRef<NSArray> array = NSArray::arrayWithVector(objects);
    return AdoptFormat(description, array.get());
}

// Describes packed signed integer PCM, where a packet is one frame, so the packet and frame sizes
// are equal.
AudioStreamBasicDescription PcmStream(double sampleRate, std::uint32_t channels, std::uint32_t bitsPerChannel)
{
    AudioStreamBasicDescription stream{};
    stream.mSampleRate = sampleRate;
    stream.mFormatID = kAudioFormatLinearPCM;
    stream.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    // Two channels of 16 bits take 2 * 16 / 8 = 4 bytes. Multiplying first matters for odd sizes:
    // two channels of 12 bits give 3 bytes, not 2.
    stream.mBytesPerFrame = channels * bitsPerChannel / 8;
    stream.mBytesPerPacket = stream.mBytesPerFrame;
    stream.mFramesPerPacket = 1;
    stream.mChannelsPerFrame = channels;
    stream.mBitsPerChannel = bitsPerChannel;
    return stream;
}

// Stream description, channel layout and format name are independent, and each one absent from the
// request is absent from the description.
NSRef<AVCaptureDeviceFormat> MakeAudioFormat(const AudioFormatRequest& request)
{
    // Zeroed, so that the tag is the only thing the layout states.
    AudioChannelLayout layout{};
    if (request.layoutTag) {
        layout.mChannelLayoutTag = *request.layoutTag;
    }
    const NSRef<NSString> name =
        request.formatName != nullptr ? NSString::stringWithUTF8String(request.formatName) : NSRef<NSString>();
    const NSRef<NSDictionary> extensions =
        name ? MakeDictionary({{kCMFormatDescriptionExtension_FormatName, name.get()}}) : NSRef<NSDictionary>();
    CMAudioFormatDescriptionRef description = nullptr;
    // The layout's size and pointer go together: both are set, or the size is 0 and the pointer
    // null.
    CMAudioFormatDescriptionCreate(kCFAllocatorDefault, request.stream ? &*request.stream : nullptr,
                                   request.layoutTag ? sizeof(layout) : 0, request.layoutTag ? &layout : nullptr, 0,
                                   nullptr, extensions.get(), &description);
    return AdoptFormat(description, nullptr);
}

NSRef<AVCaptureDeviceFormat> MakeOtherFormat(CMMediaType mediaType)
{
    CMFormatDescriptionRef description = nullptr;
    CMFormatDescriptionCreate(kCFAllocatorDefault, mediaType, FourCC("none"), nullptr, &description);
    return AdoptFormat(description, nullptr);
}

NSRef<NSArray> MakeArray(std::initializer_list<NSObject*> objects)
{
    return NSArray::arrayWithObjects(objects);
}

// Asks the platform itself for the name of a stream format, so tests need not spell it out. No
// name gives nullopt.
std::optional<std::string> PlatformFormatName(const AudioStreamBasicDescription& stream)
{
    CFStringRef name = nullptr;
    // Passed by address because the call takes the room available and returns the size it wrote.
    UInt32 size = sizeof(name);
    AudioFormatGetProperty(kAudioFormatProperty_FormatName, sizeof(stream), &stream, &size, &name);
    if (name == nullptr) {
        return std::nullopt;
    }
    // Copied before the release, since the characters belong to the platform string.
    std::string text = name->UTF8String();
    CFRelease(name);
    return text;
}

// Reads the rate from the codec's properties as a ratio, so both terms can be compared, such as
// {30, 1}. The codec must not be null.
Pellix::Core::Ratio CodecRate(const Pellix::SP<Pellix::Conf::IFormatCodecVideo>& codec)
{
    return codec->GetProperty()[Pellix::Conf::IFormatCodecVideo::TAG_FPS].GetRatio();
}

} // namespace KorosTest
