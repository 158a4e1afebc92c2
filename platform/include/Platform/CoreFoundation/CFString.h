#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/Foundation/NSString.h"

using CFStringRef = const NSString*;

// In characters; 0 for null.
KOROS_PLATFORM_API CFIndex CFStringGetLength(CFStringRef string);
