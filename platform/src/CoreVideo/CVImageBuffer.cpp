/*
 * Defines the string keys for a pixel aspect ratio and for its horizontal and vertical spacing.
 */
#include "Platform/CoreVideo/CVImageBuffer.h"

const CFStringRef kCVImageBufferPixelAspectRatioKey = NSString::constant("CVPixelAspectRatio");
const CFStringRef kCVImageBufferPixelAspectRatioHorizontalSpacingKey = NSString::constant("HorizontalSpacing");
const CFStringRef kCVImageBufferPixelAspectRatioVerticalSpacingKey = NSString::constant("VerticalSpacing");
