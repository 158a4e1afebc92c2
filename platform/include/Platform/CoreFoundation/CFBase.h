#pragma once

#include "Platform/PlatformExport.h"

#include <cstdint>

// Every CoreFoundation-style reference points at an NSObject (see NSObject.h).
using CFTypeRef = const void*;
using CFIndex = long;
using CFAllocatorRef = const void*;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

using OSStatus = std::int32_t;
inline constexpr OSStatus noErr = 0;
using FourCharCode = std::uint32_t;
using OSType = FourCharCode;
using UInt8 = std::uint8_t;
using UInt32 = std::uint32_t;
using SInt32 = std::int32_t;
using Boolean = bool;

// FourCC("BGRA") == 0x42475241: the first character is the most significant byte.
constexpr FourCharCode FourCC(const char (&code)[5])
{
    return (static_cast<FourCharCode>(static_cast<unsigned char>(code[0])) << 24)
        | (static_cast<FourCharCode>(static_cast<unsigned char>(code[1])) << 16)
        | (static_cast<FourCharCode>(static_cast<unsigned char>(code[2])) << 8)
        | static_cast<FourCharCode>(static_cast<unsigned char>(code[3]));
}

// Both accept null and then do nothing; CFRetain returns its argument.
KOROS_PLATFORM_API CFTypeRef CFRetain(CFTypeRef object);
KOROS_PLATFORM_API void CFRelease(CFTypeRef object);
KOROS_PLATFORM_API CFIndex CFGetRetainCount(CFTypeRef object);
