/*
 * Builds platform capture devices out of plain description structs. A device is assembled from the
 * inside out: each format spec becomes a format description, with optional extensions attached,
 * then a device format with its frame duration ranges, and the finished formats go into an array
 * handed to the device. The functions keep no state between calls. Within a call, owning
 * references sit beside the raw pointers that the array and dictionary builders take, so the
 * objects stay alive until those containers are built.
 */
#include "SimulatedDeviceFactory.h"

#include "Platform/AVFoundation/AVFrameRateRange.h"
#include "Platform/CoreFoundation/CFDictionary.h"
#include "Platform/Foundation/NSArray.h"
#include "Platform/Foundation/NSDictionary.h"
#include "Platform/Foundation/NSNumber.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Sources/SourceDevices.h"

#include <glog/logging.h>

#include <vector>

namespace KorosPlatform {

namespace {

// Collects the optional extensions, pixel aspect ratio and format name, into one dictionary. The
// aspect ratio is itself a nested dictionary of horizontal and vertical spacing, so a pair of 4
// and 3 gives spacings 4 and 3 under the aspect ratio key.
NSRef<NSDictionary> ExtensionsOf(const FormatSpec& format)
{
    std::vector<NSObject*> keys;
    std::vector<NSObject*> values;
    // Declared at function scope because values holds raw pointers: a reference local to the if
    // blocks below would be released before the final dictionary is built.
    NSRef<NSDictionary> aspect;
    NSRef<NSString> name;
    if (format.pixelAspectRatio) {
        auto horizontal = NSNumber::numberWithInt(format.pixelAspectRatio->first);
        auto vertical = NSNumber::numberWithInt(format.pixelAspectRatio->second);
        NSObject* spacingValues[] = {horizontal, vertical};
        NSObject* spacingKeys[] = {const_cast<NSString*>(kCVImageBufferPixelAspectRatioHorizontalSpacingKey),
                                   const_cast<NSString*>(kCVImageBufferPixelAspectRatioVerticalSpacingKey)};
        aspect = NSDictionary::dictionaryWithObjects(spacingValues, spacingKeys, 2);
        keys.push_back(const_cast<NSString*>(kCVImageBufferPixelAspectRatioKey));
        values.push_back(aspect);
    }
    if (format.formatName) {
        name = NSString::stringWithStdString(*format.formatName);
        keys.push_back(const_cast<NSString*>(kCMFormatDescriptionExtension_FormatName));
        values.push_back(name);
    }
    // With neither extension present the result is null rather than an empty dictionary, and the
    // create calls then receive no extensions.
    if (keys.empty()) {
        return nullptr;
    }
    return NSDictionary::dictionaryWithObjects(values.data(), keys.data(), keys.size());
}

// Picks the create call by format kind. If that call produces nothing, description keeps its
// initial null and the returned reference is null too.
NSRef<opaqueCMFormatDescription> DescriptionOf(const FormatSpec& format)
{
    auto extensions = ExtensionsOf(format);
    CMFormatDescriptionRef description = nullptr;
    switch (format.kind) {
    case FormatSpec::Kind::Video:
        CMVideoFormatDescriptionCreate(nullptr, format.codec, format.width, format.height, extensions, &description);
        break;
    case FormatSpec::Kind::Audio: {
        AudioStreamBasicDescription asbd{};
        asbd.mSampleRate = format.sampleRate;
        asbd.mFormatID = format.formatID;
        asbd.mFormatFlags = format.formatFlags;
        asbd.mChannelsPerFrame = format.channels;
        asbd.mBitsPerChannel = format.bitsPerChannel;
        // Packet and frame sizes are filled in for linear PCM alone and stay zero for other format
        // IDs. For 2 channels of 16 bits, a frame and a packet are both 2 * 16 / 8 = 4 bytes.
        if (format.formatID == kAudioFormatLinearPCM) {
            asbd.mFramesPerPacket = 1;
            asbd.mBytesPerFrame = format.channels * format.bitsPerChannel / 8;
            asbd.mBytesPerPacket = asbd.mBytesPerFrame;
        }
        AudioChannelLayout layout{};
        if (format.channelLayoutTag) {
            layout.mChannelLayoutTag = *format.channelLayoutTag;
        }
        // Stream description and channel layout are independent options: either can be left out by
        // passing null, and the layout size must then be 0 as well.
        CMAudioFormatDescriptionCreate(nullptr, format.hasStreamDescription ? &asbd : nullptr,
                                       format.channelLayoutTag ? sizeof layout : 0,
                                       format.channelLayoutTag ? &layout : nullptr, 0, nullptr, extensions,
                                       &description);
        break;
    }
    case FormatSpec::Kind::Other:
        CMFormatDescriptionCreate(nullptr, format.mediaType, format.mediaSubType, extensions, &description);
        break;
    }
    // The create functions return a reference the caller owns, so it is adopted rather than
    // retained a second time.
    return NSRef<opaqueCMFormatDescription>::adopt(const_cast<opaqueCMFormatDescription*>(description));
}

} // namespace

NSRef<AVCaptureDeviceFormat> SimulatedDeviceFactory::makeFormat(const FormatSpec& format)
{
    // ranges owns the objects and rangeObjects lists the same ones as raw pointers for the array;
    // both grow together.
    std::vector<NSRef<AVFrameRateRange>> ranges;
    std::vector<NSObject*> rangeObjects;
    if (format.kind == FormatSpec::Kind::Video) {
        for (const auto& [shortest, longest] : format.frameDurationRanges) {
            // A bad range is dropped with a log line and the format is still built, possibly with
            // an empty range list. Audio and other kinds get an empty list as well.
            if (shortest.value <= 0 || longest.value <= 0) {
                LOG(ERROR) << "Simulated format " << format.width << "x" << format.height
                           << ": frame durations must be positive; range skipped";
                continue;
            }
            ranges.push_back(NSRef<AVFrameRateRange>::adopt(AVFrameRateRange::create(shortest, longest)));
            rangeObjects.push_back(ranges.back());
        }
    }
    auto description = DescriptionOf(format);
    auto rangeArray = NSArray::arrayWithVector(rangeObjects);
    return NSRef<AVCaptureDeviceFormat>::adopt(AVCaptureDeviceFormat::create(description, rangeArray));
}

NSRef<AVCaptureDevice> SimulatedDeviceFactory::makeDevice(DeviceSource* source, const DeviceSpec& device)
{
    // Same pairing as in makeFormat: formats keeps the references while formatObjects feeds the
    // array.
    std::vector<NSRef<AVCaptureDeviceFormat>> formats;
    std::vector<NSObject*> formatObjects;
    for (const FormatSpec& format : device.formats) {
        formats.push_back(makeFormat(format));
        formatObjects.push_back(formats.back());
    }
    return MakeSourceDevice(source, device.uniqueID, device.localizedName, device.mediaTypes,
                            NSArray::arrayWithVector(formatObjects));
}

} // namespace KorosPlatform
