// The settings factory, fed lists of random platform formats: media types, frame sizes from 0 to
// 2^31-1, frame-rate ranges whose durations may be 0, negative, huge or invalid, pixel aspect
// extensions with missing or odd values, channel layouts, sample rates, format names. Each format must
// give its setting, be skipped with its log line, or fail the call with a clear error; the list that
// comes back must be in the factory's order; every setting must answer its queries; nothing may stay
// allocated.

#include "FuzzSupport.h"

#include "CaptureAVF/CaptureSettings/CaptureSettingsFactory.h"

#include <Conf/IFormatCodecAudio.h>
#include <Conf/IFormatCodecVideo.h>
#include <Core/Interfaces/Property.h>
#include <Interfaces/CaptureType.h>
#include <Interfaces/IAudioCaptureSettings.h>
#include <Interfaces/IVideoCaptureSettings.h>

#include <Platform/AVFoundation/AVCaptureDeviceFormat.h>
#include <Platform/AVFoundation/AVFrameRateRange.h>
#include <Platform/AudioToolbox/CoreAudioTypes.h>
#include <Platform/CoreFoundation/CFBase.h>
#include <Platform/CoreMedia/CMFormatDescription.h>
#include <Platform/CoreVideo/CVImageBuffer.h>
#include <Platform/Foundation/NSArray.h>
#include <Platform/Foundation/NSDictionary.h>
#include <Platform/Foundation/NSNumber.h>
#include <Platform/Foundation/NSObject.h>
#include <Platform/Foundation/NSRef.h>
#include <Platform/Foundation/NSString.h>

#include <boost/rational.hpp>

#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Pellix::SP;

// Counts the "Unsupported media type: " lines; the fuzz loop runs on one thread.
class UnsupportedTypeLines : public google::LogSink {
public:
    // The sink is registered with glog for exactly the life of this object, so the count covers
    // messages logged between construction and destruction. Glog holds the pointer this, which is
    // why copies are deleted: a copy would never be added, yet its destructor would still try to
    // remove it.
    UnsupportedTypeLines() { google::AddLogSink(this); }
    ~UnsupportedTypeLines() override { google::RemoveLogSink(this); }
    UnsupportedTypeLines(const UnsupportedTypeLines&) = delete;
    UnsupportedTypeLines& operator=(const UnsupportedTypeLines&) = delete;

    void send(google::LogSeverity severity, const char* /*fullFilename*/, const char* /*baseFilename*/, int /*line*/,
              const google::LogMessageTime& /*time*/, const char* message, std::size_t messageLength) override
    {
        // The message comes with a length and need not end in NUL, so the string is built from
        // both. Calling rfind with position 0 tries a match at the start alone; a line that holds
        // the prefix further along is not counted.
        constexpr const char* prefix = "Unsupported media type: ";
        if (severity == google::GLOG_ERROR && std::string(message, messageLength).rfind(prefix, 0) == 0) {
            ++m_count;
        }
    }

    std::size_t count() const { return m_count; }

private:
    std::size_t m_count = 0;
};

// Builds keys and values in step, so equal indexes belong together. A pair whose value is null is
// left out, which is how a spacing of "nothing" becomes a missing key; if no pair has a value, the
// result is a dictionary without entries. The vectors hold raw pointers, and entries keeps the
// values alive until the call returns.
NSRef<NSDictionary> Dictionary(const std::vector<std::pair<NSObject*, NSRef<NSObject>>>& entries)
{
    std::vector<NSObject*> keys;
    std::vector<NSObject*> values;
    for (const auto& [key, value] : entries) {
        if (value) {
            keys.push_back(key);
            values.push_back(value.get());
        }
    }
    return NSDictionary::dictionaryWithObjects(values.data(), keys.data(), keys.size());
}

// A spacing as a platform might put it: a 32-bit number, a wider one, a fraction, text, or nothing.
NSRef<NSObject> ConsumeSpacing(FuzzedDataProvider& input)
{
    // Choices 4 and 5 both reach the default, so a plain 32-bit number is drawn for two of the six
    // outcomes.
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        return NSRef<NSObject>();
    case 1:
        return NSNumber::numberWithLongLong(input.ConsumeIntegral<long long>());
    case 2:
        return NSNumber::numberWithDouble(input.ConsumeFloatingPoint<double>());
    case 3:
        return NSString::stringWithStdString(input.ConsumeRandomLengthString(8));
    default:
        return NSNumber::numberWithInt(input.ConsumeIntegral<int>());
    }
}

// Never negative. One choice spans the whole range, one hits exactly 0 or 2^31-1, which a uniform
// draw would rarely meet, and the remaining two of four stay within 0 to 8192.
std::int32_t ConsumeDimension(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return input.ConsumeIntegralInRange<std::int32_t>(0, std::numeric_limits<std::int32_t>::max());
    case 1:
        return input.ConsumeBool() ? std::numeric_limits<std::int32_t>::max() : 0;
    default:
        return input.ConsumeIntegralInRange<std::int32_t>(0, 8192);
    }
}

// Returns null when no format description could be created; the caller then drops this format and
// goes on. Otherwise the returned reference is the caller's to keep.
NSRef<AVCaptureDeviceFormat> ConsumeVideoFormat(FuzzedDataProvider& input)
{
    NSRef<NSDictionary> extensions;
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {
        // The entries stand in braces, whose elements are evaluated left to right, so the
        // horizontal spacing takes its bytes before the vertical one. Either may come back null
        // and vanish from the dictionary.
        const NSRef<NSDictionary> aspect =
            Dictionary({{const_cast<NSString*>(kCVImageBufferPixelAspectRatioHorizontalSpacingKey), ConsumeSpacing(input)},
                        {const_cast<NSString*>(kCVImageBufferPixelAspectRatioVerticalSpacingKey), ConsumeSpacing(input)}});
        extensions = Dictionary({{const_cast<NSString*>(kCVImageBufferPixelAspectRatioKey), aspect}});
        break;
    }
    case 1:
        // The extension present but not a dictionary.
        extensions = Dictionary({{const_cast<NSString*>(kCVImageBufferPixelAspectRatioKey), ConsumeSpacing(input)}});
        break;
    default:
        break;
    }
    CMVideoFormatDescriptionRef description = nullptr;
    // Width and height are drawn in statements of their own because C++ leaves the evaluation
    // order of function arguments open. Drawn inside the call, the same input bytes could give
    // swapped sizes under another compiler.
    const std::int32_t width = ConsumeDimension(input);
    const std::int32_t height = ConsumeDimension(input);
    CMVideoFormatDescriptionCreate(kCFAllocatorDefault, input.ConsumeIntegral<std::uint32_t>(), width, height,
                                   extensions.get(), &description);
    if (description == nullptr) {
        return NSRef<AVCaptureDeviceFormat>();
    }
    // The array is built from raw pointers, so owned has to hold the references until then. Growth
    // of owned does no harm: ranges points to the objects themselves, not to the elements of the
    // vector.
    std::vector<NSRef<AVFrameRateRange>> owned;
    std::vector<NSObject*> ranges;
    const int rangeCount = input.ConsumeIntegralInRange<int>(0, 4);
    for (int index = 0; index < rangeCount; ++index) {
        // The two times are independent draws, so nothing makes the first the shorter one;
        // reversed and equal pairs reach the factory too.
        const CMTime shortest = KorosFuzz::ConsumeTime(input);
        const CMTime longest = KorosFuzz::ConsumeTime(input);
        owned.push_back(NSRef<AVFrameRateRange>::adopt(AVFrameRateRange::create(shortest, longest)));
        ranges.push_back(owned.back().get());
    }
    const NSRef<NSArray> array = NSArray::arrayWithVector(ranges);
    NSRef<AVCaptureDeviceFormat> format = NSRef<AVCaptureDeviceFormat>::adopt(AVCaptureDeviceFormat::create(description, array.get()));
    // The Create function hands its caller a reference, which is given up here. This has to follow
    // the creation of the format, which still needs the description.
    CFRelease(description);
    return format;
}

// Half of the choices give a rate from 0 to 384000, with or without a fraction, such as 44100.5.
// The others are NaN, the infinities, an arbitrary finite double, and 2147483648 or -2147483649,
// the nearest whole numbers outside the signed 32-bit range.
double ConsumeSampleRate(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        return std::numeric_limits<double>::quiet_NaN();
    case 1:
        return input.ConsumeBool() ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    case 2:
        return input.ConsumeFloatingPoint<double>();
    case 3:
        return input.ConsumeBool() ? 2147483648.0 : -2147483649.0;
    default:
        return static_cast<double>(input.ConsumeIntegralInRange<int>(0, 384000)) + (input.ConsumeBool() ? 0.5 : 0.0);
    }
}

NSRef<AVCaptureDeviceFormat> ConsumeAudioFormat(FuzzedDataProvider& input)
{
    AudioStreamBasicDescription stream{};
    stream.mSampleRate = ConsumeSampleRate(input);
    stream.mFormatID = input.ConsumeBool() ? kAudioFormatLinearPCM : input.ConsumeIntegral<std::uint32_t>();
    stream.mFormatFlags = input.ConsumeIntegral<std::uint32_t>();
    stream.mChannelsPerFrame = input.ConsumeIntegralInRange<std::uint32_t>(0, 64);
    stream.mBitsPerChannel = input.ConsumeIntegralInRange<std::uint32_t>(0, 64);
    stream.mFramesPerPacket = 1;
    // Multiplying first keeps partial bytes until the division: 2 channels of 16 bits give 32 / 8
    // = 4, and 3 channels of 4 bits give 12 / 8 = 1, rounded down. The largest product is 64 * 64
    // = 4096, so it cannot overflow, and zero channels or bits give 0.
    stream.mBytesPerFrame = stream.mChannelsPerFrame * stream.mBitsPerChannel / 8;
    stream.mBytesPerPacket = stream.mBytesPerFrame;
    const bool hasStream = input.ConsumeIntegralInRange<int>(0, 7) != 0;

    constexpr AudioChannelLayoutTag tags[] = {kAudioChannelLayoutTag_Mono, kAudioChannelLayoutTag_Stereo,
                                              kAudioChannelLayoutTag_StereoHeadphones,
                                              kAudioChannelLayoutTag_Quadraphonic, 0};
    AudioChannelLayout layout{};
    // Choices 0 to 4 index the tags, 5 takes a random tag, and 6 means no layout. Choice 6 still
    // draws a random tag, which is then unused.
    const int layoutChoice = input.ConsumeIntegralInRange<int>(0, 6);
    const bool hasLayout = layoutChoice != 6;
    layout.mChannelLayoutTag = layoutChoice < 5 ? tags[layoutChoice] : input.ConsumeIntegral<std::uint32_t>();

    NSRef<NSDictionary> extensions;
    if (input.ConsumeBool()) {
        extensions = Dictionary({{const_cast<NSString*>(kCMFormatDescriptionExtension_FormatName),
                                  NSString::stringWithStdString(input.ConsumeRandomLengthString(24))}});
    }
    CMAudioFormatDescriptionRef description = nullptr;
    // The layout's size and pointer depend on the same flag, so they are either both given or both
    // absent. A stream is withheld for one draw in eight, although its fields have consumed their
    // input by then.
    CMAudioFormatDescriptionCreate(kCFAllocatorDefault, hasStream ? &stream : nullptr, hasLayout ? sizeof(layout) : 0,
                                   hasLayout ? &layout : nullptr, 0, nullptr, extensions.get(), &description);
    if (description == nullptr) {
        return NSRef<AVCaptureDeviceFormat>();
    }
    NSRef<AVCaptureDeviceFormat> format = NSRef<AVCaptureDeviceFormat>::adopt(AVCaptureDeviceFormat::create(description, nullptr));
    CFRelease(description);
    return format;
}

NSRef<AVCaptureDeviceFormat> ConsumeOtherFormat(FuzzedDataProvider& input)
{
    CMFormatDescriptionRef description = nullptr;
    const CMMediaType type = input.ConsumeBool() ? kCMMediaType_Muxed : input.ConsumeIntegral<std::uint32_t>();
    CMFormatDescriptionCreate(kCFAllocatorDefault, type, input.ConsumeIntegral<std::uint32_t>(), nullptr, &description);
    if (description == nullptr) {
        return NSRef<AVCaptureDeviceFormat>();
    }
    NSRef<AVCaptureDeviceFormat> format = NSRef<AVCaptureDeviceFormat>::adopt(AVCaptureDeviceFormat::create(description, nullptr));
    CFRelease(description);
    return format;
}

// The property holds the size as a 64-bit integer; the dimensions drawn here end at 2^31-1, so
// narrowing to 32 bits keeps their value.
std::uint32_t ReadSize(const SP<Pellix::Conf::IFormatCodecVideo>& codec, const std::string& tag)
{
    return static_cast<std::uint32_t>(codec->GetProperty()[tag].GetInt64());
}

// Everything a host may ask of the settings the factory returned, with the factory's ordering checked.
void Exercise(const std::vector<SP<Koros::ICaptureSettings>>& settings, std::size_t audioFormats)
{
    std::size_t audio = 0;
    // Stays true from the first audio setting on, so the accepted order is video settings first,
    // then audio.
    bool audioSeen = false;
    SP<Pellix::Conf::IFormatCodecVideo> previous;
    for (const SP<Koros::ICaptureSettings>& setting : settings) {
        (void)setting->GetDisplayName();
        if (auto* video = dynamic_cast<Koros::IVideoCaptureSettings*>(setting.get())) {
            if (audioSeen) {
                KorosFuzz::Finding("a video setting comes after an audio setting");
            }
            const std::vector<boost::rational<long long>> rates = video->GetSupportedFrameRates();
            // Starting at 1 lets an empty or single-entry list pass without reading before its
            // start. The strict comparison rejects equal neighbours as well as falling ones.
            for (std::size_t index = 1; index < rates.size(); ++index) {
                if (!(rates[index - 1] < rates[index])) {
                    KorosFuzz::Finding("frame rates are not ascending without duplicates");
                }
            }
            for (const boost::rational<long long>& rate : rates) {
                video->SetFrameRate(rate);
                (void)video->GetFormatCodec();
            }
            const SP<Pellix::Conf::IFormatCodecVideo> codec = video->GetFormatCodec();
            if (previous) {
                const std::uint32_t width = ReadSize(codec, Pellix::Conf::IFormatCodecVideo::TAG_WIDTH);
                const std::uint32_t previousWidth = ReadSize(previous, Pellix::Conf::IFormatCodecVideo::TAG_WIDTH);
                // Width decides and height breaks ties: 1920x1080 followed by 1280x1024 passes,
                // while 1920x1080 followed by 1920x1440 is a finding. Equal sizes pass here and
                // are left to the frame comparison below.
                if (width > previousWidth ||
                    (width == previousWidth && ReadSize(codec, Pellix::Conf::IFormatCodecVideo::TAG_HEIGHT) >
                                                   ReadSize(previous, Pellix::Conf::IFormatCodecVideo::TAG_HEIGHT))) {
                    KorosFuzz::Finding("video settings are not sorted by descending size");
                }
                if (codec->GetFrameInfo() == previous->GetFrameInfo()) {
                    KorosFuzz::Finding("two neighbouring video settings describe the same frame");
                }
            }
            previous = codec;
        } else if (auto* sound = dynamic_cast<Koros::IAudioCaptureSettings*>(setting.get())) {
            audioSeen = true;
            ++audio;
            (void)sound->GetFormatCodec()->GetSampleInfo();
        } else {
            KorosFuzz::Finding("a setting is neither audio nor video");
        }
    }
    if (audio != audioFormats) {
        KorosFuzz::Finding("an audio format did not give exactly one setting");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KorosFuzz::QuietLogging();
    FuzzedDataProvider input(data, size);
    // The baseline is taken before this input creates its first platform object, so the later
    // comparison measures this run's difference and not an absolute count.
    const std::int64_t liveBefore = NSObject::liveObjectCount();
    {
        std::vector<NSRef<AVCaptureDeviceFormat>> owned;
        std::vector<NSObject*> formats;
        std::size_t audioFormats = 0;
        std::size_t otherFormats = 0;
        const int count = input.ConsumeIntegralInRange<int>(0, 8);
        // Once the bytes run out, the provider returns the lowest value of a range, so going on
        // would only add formats made of defaults. A count of 0 still calls the factory, with an
        // empty array.
        for (int index = 0; index < count && input.remaining_bytes() > 0; ++index) {
            NSRef<AVCaptureDeviceFormat> format;
            switch (input.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
            case 1:
                format = ConsumeVideoFormat(input);
                break;
            case 2:
            case 3:
                format = ConsumeAudioFormat(input);
                break;
            default:
                // Its random media type may be that of audio or video too.
                format = ConsumeOtherFormat(input);
                break;
            }
            if (format) {
                // The type is read back from the description, not inferred from the branch taken:
                // a format from ConsumeOtherFormat that drew the audio type has to count as audio.
                const CMMediaType type = CMFormatDescriptionGetMediaType(format->formatDescription());
                audioFormats += type == kCMMediaType_Audio ? 1 : 0;
                otherFormats += type != kCMMediaType_Audio && type != kCMMediaType_Video ? 1 : 0;
                // The raw pointer is taken before the move, which empties format. The object stays
                // alive through owned.
                formats.push_back(format.get());
                owned.push_back(std::move(format));
            }
        }
        const NSRef<NSArray> array = NSArray::arrayWithVector(formats);
        std::vector<SP<Koros::ICaptureSettings>> settings;
        bool refused = false;
        // Created right before the factory call, so lines logged while the formats were being
        // built do not count.
        UnsupportedTypeLines lines;
        try {
            settings = Koros::AVF::CaptureSettingsFactory::Create(array.get());
        } catch (const boost::bad_rational&) {
            // A frame duration of value 0 (or one whose rate cannot be held): the documented refusal.
            refused = true;
        }
        // After a refusal the list was never assigned and the log may cover just part of the
        // formats, so neither is checked; the check for live objects still runs. Exceptions of
        // other types are not caught here and end the run.
        if (!refused) {
            Exercise(settings, audioFormats);
            if (lines.count() != otherFormats) {
                KorosFuzz::Finding("a format of another media type was not skipped with its log line");
            }
        }
    }
    // The inner block has closed by now, so the formats, the array and the settings have given up
    // their references. Comparing inside it would count objects that are still rightly held.
    if (NSObject::liveObjectCount() != liveBefore) {
        KorosFuzz::Finding("a platform object stayed alive");
    }
    return 0;
}
