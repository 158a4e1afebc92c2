#pragma once

#include "Platform/Foundation/NSObject.h"

#include <cstddef>

// Only device RGB exists.
class CGColorSpace : public NSObject {
public:
    static CGColorSpace* createDeviceRGB();

private:
    CGColorSpace() = default;
    ~CGColorSpace() override = default;
};

using CGColorSpaceRef = CGColorSpace*;

// +1.
CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
// Null-tolerant.
void CGColorSpaceRelease(CGColorSpaceRef space);
CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
