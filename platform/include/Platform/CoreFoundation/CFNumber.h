#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/Foundation/NSNumber.h"

using CFNumberRef = const NSNumber*;

enum CFNumberType {
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat64Type = 6,
};

// Checks what number really points at: anything but a number (or an unknown type) returns false
// and leaves out untouched. Returns false as well when the value does not fit the type exactly
// (out still receives the converted value then).
KOROS_PLATFORM_API bool CFNumberGetValue(CFNumberRef number, CFNumberType type, void* out);
