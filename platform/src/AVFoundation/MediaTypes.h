#pragma once

#include "Platform/AVFoundation/AVMediaType.h"
#include "Platform/CoreMedia/CMFormatDescription.h"

namespace KorosPlatform {

// "vide" -> kCMMediaType_Video etc.; 0 for nil or an unknown name.
CMMediaType MediaTypeCode(AVMediaType mediaType);
// kCMMediaType_Video -> AVMediaTypeVideo etc.; nil for other codes.
AVMediaType MediaTypeConstant(CMMediaType code);

} // namespace KorosPlatform
