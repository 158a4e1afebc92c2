/*
 * Provides a reference-counted RGB colour space object, handled from outside through plain create,
 * retain and release functions.
 */
#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/Foundation/NSObject.h"

#include <cstddef>

// Only device RGB exists.
class KOROS_PLATFORM_API CGColorSpace : public NSObject {
public:
    static CGColorSpace* createDeviceRGB();

private:
    CGColorSpace() = default;
    // Private, so outside code cannot delete a space directly and must drop its reference instead.
    ~CGColorSpace() override = default;
};

using CGColorSpaceRef = CGColorSpace*;

// +1.
KOROS_PLATFORM_API CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
// Null-tolerant.
KOROS_PLATFORM_API void CGColorSpaceRelease(CGColorSpaceRef space);
KOROS_PLATFORM_API CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
