#pragma once

#include "Platform/CoreFoundation/CFString.h"

// Format description extension: a dictionary of the two spacing numbers below.
extern const CFStringRef kCVImageBufferPixelAspectRatioKey;
extern const CFStringRef kCVImageBufferPixelAspectRatioHorizontalSpacingKey;
extern const CFStringRef kCVImageBufferPixelAspectRatioVerticalSpacingKey;
