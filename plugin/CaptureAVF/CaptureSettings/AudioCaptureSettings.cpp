/*
 * Turns one platform audio format into a settings object with a codec description and a readable
 * name. Construction retains the format and extracts the codec data once: channel layout,
 * truncated sample rate and sample format. GetFormatCodec then hands out that same description.
 * GetDisplayName goes back to the retained format on each call and asks the platform for a format
 * name and a layout name, held in owning string handles until they are joined. Lifetime is
 * governed by the reference count, and the last Release deletes the object.
 */
#include "CaptureAVF/CaptureSettings/AudioCaptureSettings.h"

#include <Conf/ChannelLayout.h>
#include <Conf/SampleFormats.h>
#include <Core/Interfaces/Property.h>
#include <Interfaces/CaptureType.h>

#include <Platform/AudioToolbox/AudioFormat.h>
#include <Platform/AudioToolbox/CoreAudioTypes.h>
#include <Platform/CoreFoundation/CFBase.h>
#include <Platform/CoreFoundation/CFString.h>
#include <Platform/CoreMedia/CMFormatDescription.h>
#include <Platform/Foundation/NSRef.h>
#include <Platform/Foundation/NSString.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace Koros::AVF {

namespace {

struct ChannelLayoutMapping {
    AudioChannelLayoutTag tag;
    Conf::ChannelLayout layout;
};

// Searched from the top by exact tag. Plain stereo and stereo headphones both give
// CHANNEL_LAYOUT_STEREO, so the two can't be told apart from the codec description.
constexpr ChannelLayoutMapping CHANNEL_LAYOUTS[] = {
    {kAudioChannelLayoutTag_Mono, Conf::CHANNEL_LAYOUT_MONO},
    {kAudioChannelLayoutTag_Stereo, Conf::CHANNEL_LAYOUT_STEREO},
    {kAudioChannelLayoutTag_StereoHeadphones, Conf::CHANNEL_LAYOUT_STEREO},
    {kAudioChannelLayoutTag_Quadraphonic, Conf::CHANNEL_LAYOUT_QUAD},
};

// Layouts given by channel descriptions or a bitmap, unlisted tags and a missing layout are all unknown.
Conf::ChannelLayout MapChannelLayout(const AudioChannelLayout* layout)
{
    if (layout == nullptr) {
        return Conf::CHANNEL_LAYOUT_UNKNOWN;
    }
    for (const ChannelLayoutMapping& mapping : CHANNEL_LAYOUTS) {
        if (mapping.tag == layout->mChannelLayoutTag) {
            return mapping.layout;
        }
    }
    return Conf::CHANNEL_LAYOUT_UNKNOWN;
}

// Truncates toward zero. Rates outside the 32-bit range are clamped to it and NaN gives 0, so no input
// makes the conversion undefined.
long long TruncateSampleRate(double sampleRate)
{
    if (std::isnan(sampleRate)) {
        return 0;
    }
    // Both 32-bit limits are exactly representable as double, so the comparisons below are exact.
    // For example, 44100.7 gives 44100, 3e9 gives 2147483647 and infinity ends at a limit too.
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    if (sampleRate <= lowest) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (sampleRate >= highest) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(sampleRate);
}

// A description without a stream basic description still gets its channel layout, but no sample-rate
// child and sample format -1: nothing is known about its samples.
SP<Conf::IFormatCodecAudio> ExtractCodecData(const opaqueCMFormatDescription* description)
{
    SP<Conf::IFormatCodecAudio> codec = Conf::IFormatCodecAudio::Create();
    // Set before the stream description is looked at, so the early return below still carries the
    // layout.
    codec->SetChannelLayout(MapChannelLayout(CMAudioFormatDescriptionGetChannelLayout(description, nullptr)));

    const AudioStreamBasicDescription* stream = CMAudioFormatDescriptionGetStreamBasicDescription(description);
    if (stream == nullptr) {
        codec->SetSampleFormat(Conf::SAMPLE_FMT_NONE);
        return codec;
    }
    codec->GetProperty().SetChildT<long long>(Conf::IFormatCodecAudio::TAG_SAMPLE_RATE,
                                              TruncateSampleRate(stream->mSampleRate));
    // Every linear PCM is reported as 3 whatever its sample width: the platform delivers it as such.
    codec->SetSampleFormat(stream->mFormatID == kAudioFormatLinearPCM ? Conf::SAMPLE_FMT_S16 : Conf::SAMPLE_FMT_NONE);
    return codec;
}

// Owns one reference to a platform string (from a Copy/Create call or an explicit retain).
using OwnedString = objc_scoped_ptr<const NSString>;

// Strings that are empty, or platform values that are not strings at all, count as no string.
const NSString* AsString(CFTypeRef value)
{
    return dynamic_cast<const NSString*>(NSObjectFromRef(value));
}

// The platform call takes a 32-bit size, so a larger layout is refused rather than cut short by
// the cast. The returned status isn't read: name starts as null, and a name still null afterwards
// means there is none.
OwnedString CopyChannelLayoutName(const AudioChannelLayout* layout, std::size_t layoutSize)
{
    if (layout == nullptr || layoutSize == 0 || layoutSize > std::numeric_limits<UInt32>::max()) {
        return OwnedString();
    }
    CFStringRef name = nullptr;
    UInt32 nameSize = sizeof(name);
    AudioFormatGetProperty(kAudioFormatProperty_ChannelLayoutName, static_cast<UInt32>(layoutSize), layout,
                           &nameSize, &name);
    if (name != nullptr && CFStringGetLength(name) == 0) {
        // No handle owns the string yet, so the reference has to be given back by hand before the
        // pointer is cleared.
        CFRelease(name);
        name = nullptr;
    }
    return OwnedString(name);
}

// Asks the platform for a name first and falls back to the name stored in the description's
// extensions. The caller may adjust the stream fields beforehand, since they are part of the
// query.
OwnedString CopyFormatName(const opaqueCMFormatDescription* description, AudioStreamBasicDescription stream)
{
    CFStringRef name = nullptr;
    UInt32 nameSize = sizeof(name);
    AudioFormatGetProperty(kAudioFormatProperty_FormatName, sizeof(stream), &stream, &nameSize, &name);
    if (name != nullptr) {
        return OwnedString(name);
    }
    const NSString* extension =
        AsString(CMFormatDescriptionGetExtension(description, kCMFormatDescriptionExtension_FormatName));
    if (extension == nullptr) {
        return OwnedString();
    }
    // The extension is only borrowed from the description, while OwnedString releases one
    // reference when it goes away. The retain supplies that reference; without it the
    // description's own string would be over-released.
    return OwnedString(static_cast<const NSString*>(extension->retain()));
}

} // namespace

SP<AudioCaptureSettings> AudioCaptureSettings::Create(AVCaptureDeviceFormat* format)
{
    return SP<AudioCaptureSettings>(new AudioCaptureSettings(format));
}

// The format is dereferenced at once, so it must not be null. The codec is read through
// m_deviceFormat, which works because that member is declared first in the class and is therefore
// initialized first.
AudioCaptureSettings::AudioCaptureSettings(AVCaptureDeviceFormat* format)
    : m_deviceFormat(static_cast<AVCaptureDeviceFormat*>(format->retain()))
    , m_formatCodec(ExtractCodecData(m_deviceFormat.get()->formatDescription()))
{
}

AudioCaptureSettings::~AudioCaptureSettings()
{
    m_formatCodec.reset();
    m_deviceFormat.reset();
}

std::int32_t AudioCaptureSettings::AddRef() const
{
    return m_refCount.AddRefImpl();
}

std::int32_t AudioCaptureSettings::GetRefCount() const
{
    return m_refCount.GetRefCountImpl();
}

std::int32_t AudioCaptureSettings::Release() const
{
    // The count is kept in a local because no member may be touched once the object has been
    // deleted.
    const std::int32_t remaining = m_refCount.ReleaseImpl();
    if (remaining == 0) {
        delete this;
    }
    return remaining;
}

// With a format name "A" and a layout name "B" the result is "A, B"; without a layout name it is
// just "A". A missing stream description gives "Unknown" even if the extensions hold a name,
// because the check comes before any lookup.
std::string AudioCaptureSettings::GetDisplayName() const
{
    const opaqueCMFormatDescription* description = m_deviceFormat.get()->formatDescription();
    const AudioStreamBasicDescription* stream = CMAudioFormatDescriptionGetStreamBasicDescription(description);
    if (stream == nullptr) {
        return "Unknown";
    }
    // Stays 0 unless the platform fills it in, and CopyChannelLayoutName treats 0 as having no
    // layout.
    std::size_t layoutSize = 0;
    const AudioChannelLayout* layout = CMAudioFormatDescriptionGetChannelLayout(description, &layoutSize);
    const OwnedString layoutName = CopyChannelLayoutName(layout, layoutSize);

    // A copy, because the stream description belongs to the format description and the channel
    // count may be cleared below for the name query only.
    AudioStreamBasicDescription named = *stream;
    // The layout name already speaks of the channels.
    if (layoutName.get() != nullptr) {
        named.mChannelsPerFrame = 0;
    }
    const OwnedString formatName = CopyFormatName(description, named);
    if (formatName.get() == nullptr) {
        return "Unknown";
    }
    const NSRef<NSString> text = layoutName.get() != nullptr
        ? NSString::stringWithFormat("%@, %@", {formatName.get(), layoutName.get()})
        : NSString::stringWithFormat("%@", {formatName.get()});
    // The UTF-8 buffer is tied to the string object, so its bytes are copied into the std::string
    // while text is still alive.
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 != nullptr ? std::string(utf8) : std::string("Unknown");
}

int AudioCaptureSettings::GetSupportedCaptureType() const
{
    return CaptureType::CAPTURE_AUDIO;
}

SP<Conf::IFormatCodecAudio> AudioCaptureSettings::GetFormatCodec() const
{
    return m_formatCodec;
}

AudioCaptureSettings::operator AVCaptureDeviceFormat*() const
{
    return m_deviceFormat.get();
}

} // namespace Koros::AVF
