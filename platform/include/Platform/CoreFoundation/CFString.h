#pragma once

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/Foundation/NSString.h"

using CFStringRef = const NSString*;

// In characters; 0 for null.
CFIndex CFStringGetLength(CFStringRef string);
// +1; null for a null text.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, std::uint32_t encoding);
inline constexpr std::uint32_t kCFStringEncodingUTF8 = 0x08000100;
