#pragma once

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/Foundation/NSString.h"

using CFStringRef = const NSString*;

// In characters; 0 for null.
CFIndex CFStringGetLength(CFStringRef string);
