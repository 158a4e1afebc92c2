/*
 * Converts between the media type strings and their numeric four-character codes, in both
 * directions. Only video, audio and muxed are known either way, so a new type has to be added to
 * both functions.
 */
#include "Platform/AVFoundation/AVMediaType.h"

#include "MediaTypes.h"

NSString* const AVMediaTypeVideo = NSString::constant("vide");
NSString* const AVMediaTypeAudio = NSString::constant("soun");
NSString* const AVMediaTypeMuxed = NSString::constant("muxx");

namespace KorosPlatform {

CMMediaType MediaTypeCode(AVMediaType mediaType)
{
    // The size test makes the reads of text[0] to text[3] valid.
    if (!mediaType || mediaType->stdString().size() != 4) {
        return 0;
    }
    const std::string& text = mediaType->stdString();
    const char code[5] = {text[0], text[1], text[2], text[3], 0};
    const CMMediaType value = FourCC(code);
    // Four letters alone are not enough: a well-formed but unlisted code also ends as 0.
    if (value == kCMMediaType_Video || value == kCMMediaType_Audio || value == kCMMediaType_Muxed) {
        return value;
    }
    return 0;
}

AVMediaType MediaTypeConstant(CMMediaType code)
{
    switch (code) {
    case kCMMediaType_Video:
        return AVMediaTypeVideo;
    case kCMMediaType_Audio:
        return AVMediaTypeAudio;
    case kCMMediaType_Muxed:
        return AVMediaTypeMuxed;
    default:
        return nullptr;
    }
}

} // namespace KorosPlatform
