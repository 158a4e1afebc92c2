#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/AudioToolbox/CoreAudioTypes.h"

using AudioFormatPropertyID = UInt32;

// Specifier: an AudioStreamBasicDescription (specifierSize 40). Out: a +1 CFStringRef the caller
// releases (ioDataSize must be at least sizeof(CFStringRef)).
inline constexpr AudioFormatPropertyID kAudioFormatProperty_FormatName = FourCC("fnam");
// Specifier: an AudioChannelLayout of specifierSize bytes. Out: a +1 CFStringRef; an unknown
// layout gives an empty string and noErr.
inline constexpr AudioFormatPropertyID kAudioFormatProperty_ChannelLayoutName = FourCC("lonm");

inline constexpr OSStatus kAudioFormatUnspecifiedError = FourCC("what");
inline constexpr OSStatus kAudioFormatUnsupportedPropertyError = FourCC("prop");
inline constexpr OSStatus kAudioFormatBadPropertySizeError = FourCC("!siz");
inline constexpr OSStatus kAudioFormatBadSpecifierSizeError = FourCC("!spc");
inline constexpr OSStatus kAudioFormatUnsupportedDataFormatError = FourCC("fmt?");
inline constexpr OSStatus kAudioFormatUnknownFormatError = FourCC("!fmt");

// Reads no more than specifierSize bytes of specifier; on success *ioDataSize is set to the size
// written.
KOROS_PLATFORM_API OSStatus AudioFormatGetProperty(AudioFormatPropertyID property, UInt32 specifierSize, const void* specifier,
                                UInt32* ioDataSize, void* outData);
