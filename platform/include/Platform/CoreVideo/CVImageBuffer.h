#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/CoreFoundation/CFString.h"

// Format description extension: a dictionary of the two spacing numbers below.
extern KOROS_PLATFORM_API const CFStringRef kCVImageBufferPixelAspectRatioKey;
extern KOROS_PLATFORM_API const CFStringRef kCVImageBufferPixelAspectRatioHorizontalSpacingKey;
extern KOROS_PLATFORM_API const CFStringRef kCVImageBufferPixelAspectRatioVerticalSpacingKey;
