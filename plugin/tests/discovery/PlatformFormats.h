#pragma once

#include <Conf/IFormatCodecVideo.h>
#include <Core/Ratio.h>
#include <Platform/AVFoundation/AVCaptureDeviceFormat.h>
#include <Platform/AudioToolbox/CoreAudioTypes.h>
#include <Platform/CoreMedia/CMFormatDescription.h>
#include <Platform/CoreMedia/CMTime.h>
#include <Platform/Foundation/NSArray.h>
#include <Platform/Foundation/NSDictionary.h>
#include <Platform/Foundation/NSObject.h>
#include <Platform/Foundation/NSRef.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Platform formats built directly, so each test states exactly what the platform hands over.
namespace KorosTest {

// (minFrameDuration, maxFrameDuration) of one AVFrameRateRange.
using FrameDurations = std::pair<CMTime, CMTime>;

// The range from minFps to maxFps whole frames per second.
FrameDurations FpsRange(std::int32_t minFps, std::int32_t maxFps);

NSRef<NSDictionary> MakeDictionary(std::initializer_list<std::pair<const NSObject*, const NSObject*>> entries);

// The pixel aspect extension with the spacings given; an absent one is left out of the dictionary.
NSRef<NSDictionary> MakePixelAspect(std::optional<std::int32_t> horizontal, std::optional<std::int32_t> vertical);

// A "2vuy" video format; pixelAspect, when given, becomes the pixel aspect ratio extension.
NSRef<AVCaptureDeviceFormat> MakeVideoFormat(std::int32_t width, std::int32_t height,
                                             const std::vector<FrameDurations>& ranges,
                                             const NSObject* pixelAspect = nullptr);

AudioStreamBasicDescription PcmStream(double sampleRate, std::uint32_t channels, std::uint32_t bitsPerChannel = 16);

struct AudioFormatRequest {
    // None: the description carries no stream basic description.
    std::optional<AudioStreamBasicDescription> stream;
    // A layout made of this tag alone; none: no layout.
    std::optional<AudioChannelLayoutTag> layoutTag;
    // The format-name extension; null: absent.
    const char* formatName = nullptr;
};

NSRef<AVCaptureDeviceFormat> MakeAudioFormat(const AudioFormatRequest& request);

// A format of any other media type (muxed, text, ...).
NSRef<AVCaptureDeviceFormat> MakeOtherFormat(CMMediaType mediaType);

NSRef<NSArray> MakeArray(std::initializer_list<NSObject*> objects);

// What the platform names this stream; nothing when it has no name for it.
std::optional<std::string> PlatformFormatName(const AudioStreamBasicDescription& stream);

// The frame rate that a video setting's codec carries (TAG_FPS).
Pellix::Core::Ratio CodecRate(const Pellix::SP<Pellix::Conf::IFormatCodecVideo>& codec);

} // namespace KorosTest
