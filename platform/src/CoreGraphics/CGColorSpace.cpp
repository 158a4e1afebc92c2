/*
 * Creates device RGB colour spaces and counts references to them; the creator owns the first
 * reference, and retain and release ignore null.
 */
#include "Platform/CoreGraphics/CGColorSpace.h"

CGColorSpace* CGColorSpace::createDeviceRGB()
{
    return new CGColorSpace();
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB()
{
    return CGColorSpace::createDeviceRGB();
}

void CGColorSpaceRelease(CGColorSpaceRef space)
{
    if (space) {
        space->release();
    }
}

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space)
{
    if (space) {
        space->retain();
    }
    return space;
}
