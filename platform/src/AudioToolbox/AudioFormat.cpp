/*
 * Answers two property queries: a readable name for an audio format and one for a channel layout.
 * AudioFormatGetProperty checks the property, the output buffer and the specifier in that order,
 * copies what it needs out of the specifier, and passes the finished text to HandOut. An unknown
 * format is an error, while an unknown layout succeeds with an empty string.
 */
#include "Platform/AudioToolbox/AudioFormat.h"

#include "Platform/CoreFoundation/CFString.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Joins the parts with commas and leaves out fields that are zero. Signed 16-bit PCM with 2
// channels at 44100 gives "Linear PCM, 16-bit signed integer, 2 channels, 44100 Hz".
std::optional<std::string> FormatName(const AudioStreamBasicDescription& asbd)
{
    std::string name;
    switch (asbd.mFormatID) {
    case kAudioFormatLinearPCM: {
        name = "Linear PCM";
        std::string sample;
        if (asbd.mBitsPerChannel != 0) {
            sample = std::to_string(asbd.mBitsPerChannel) + "-bit ";
        }
        if (asbd.mFormatFlags & kAudioFormatFlagIsBigEndian) {
            sample += "big-endian ";
        }
        // Float is tested first, so the signed flag has no effect on float samples.
        if (asbd.mFormatFlags & kAudioFormatFlagIsFloat) {
            sample += "float";
        } else if (asbd.mFormatFlags & kAudioFormatFlagIsSignedInteger) {
            sample += "signed integer";
        } else {
            sample += "unsigned integer";
        }
        name += ", " + sample;
        break;
    }
    case kAudioFormatMPEG4AAC:
        name = "AAC";
        break;
    case kAudioFormatULaw:
        // The two escapes are the UTF-8 bytes of the micro sign.
        name = "\xC2\xB5Law 2:1";
        break;
    case kAudioFormatALaw:
        name = "aLaw 2:1";
        break;
    default:
        return std::nullopt;
    }
    if (asbd.mChannelsPerFrame != 0) {
        name += ", " + std::to_string(asbd.mChannelsPerFrame) + (asbd.mChannelsPerFrame == 1 ? " channel" : " channels");
    }
    // Ten significant digits keep fractional rates such as 22050.5 while whole rates print without
    // a decimal point.
    if (asbd.mSampleRate > 0) {
        char rate[64];
        std::snprintf(rate, sizeof rate, ", %.10g Hz", asbd.mSampleRate);
        name += rate;
    }
    return name;
}

std::string LayoutName(AudioChannelLayoutTag tag)
{
    switch (tag) {
    case kAudioChannelLayoutTag_Mono:
        return "Mono";
    case kAudioChannelLayoutTag_Stereo:
        return "Stereo";
    case kAudioChannelLayoutTag_StereoHeadphones:
        return "Stereo Headphones";
    case kAudioChannelLayoutTag_Quadraphonic:
        return "Quadraphonic";
    default:
        // Layouts given by descriptions or a bitmap, and tags we do not know, have no name.
        return "";
    }
}

OSStatus HandOut(const std::string& text, UInt32* ioDataSize, void* outData)
{
    // detach() passes the reference on to the caller, who has to release the string. Callers must
    // have checked that outData has room for a pointer.
    CFStringRef string = NSString::stringWithStdString(text).detach();
    std::memcpy(outData, &string, sizeof string);
    *ioDataSize = sizeof string;
    return noErr;
}

} // namespace

OSStatus AudioFormatGetProperty(AudioFormatPropertyID property, UInt32 specifierSize, const void* specifier,
                                UInt32* ioDataSize, void* outData)
{
    if (property != kAudioFormatProperty_FormatName && property != kAudioFormatProperty_ChannelLayoutName) {
        return kAudioFormatUnsupportedPropertyError;
    }
    // On input *ioDataSize is the room in outData; on success it becomes the size of one string
    // reference.
    if (!ioDataSize || !outData || *ioDataSize < sizeof(CFStringRef)) {
        return kAudioFormatBadPropertySizeError;
    }
    if (!specifier) {
        return kAudioFormatBadSpecifierSizeError;
    }
    if (property == kAudioFormatProperty_FormatName) {
        if (specifierSize < sizeof(AudioStreamBasicDescription)) {
            return kAudioFormatBadSpecifierSizeError;
        }
        // Copied rather than cast, since the specifier is untyped memory and need not be aligned.
        AudioStreamBasicDescription asbd;
        std::memcpy(&asbd, specifier, sizeof asbd);
        const auto name = FormatName(asbd);
        if (!name) {
            return kAudioFormatUnsupportedDataFormatError;
        }
        return HandOut(*name, ioDataSize, outData);
    }

    // A layout without descriptions may be shorter than the whole struct, so only the part before
    // the descriptions is required.
    constexpr std::size_t headerSize = offsetof(AudioChannelLayout, mChannelDescriptions);
    if (specifierSize < headerSize) {
        return kAudioFormatBadSpecifierSizeError;
    }
    AudioChannelLayoutTag tag = 0;
    UInt32 descriptionCount = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(specifier);
    std::memcpy(&tag, bytes + offsetof(AudioChannelLayout, mChannelLayoutTag), sizeof tag);
    std::memcpy(&descriptionCount, bytes + offsetof(AudioChannelLayout, mNumberChannelDescriptions),
                sizeof descriptionCount);
    // The count matters only for this tag. Dividing the remaining bytes avoids an overflow that
    // multiplying a huge count could cause, and the header check above keeps the subtraction from
    // wrapping.
    if (tag == kAudioChannelLayoutTag_UseChannelDescriptions
        && descriptionCount > (specifierSize - headerSize) / sizeof(AudioChannelDescription)) {
        return kAudioFormatBadSpecifierSizeError;
    }
    return HandOut(LayoutName(tag), ioDataSize, outData);
}
