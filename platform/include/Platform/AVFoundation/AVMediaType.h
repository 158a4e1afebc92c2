/*
 * Media types are NSString constants, passed around as pointers to const through the AVMediaType
 * alias.
 */
#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/Foundation/NSString.h"

using AVMediaType = const NSString*;

extern KOROS_PLATFORM_API NSString* const AVMediaTypeVideo; // "vide"
extern KOROS_PLATFORM_API NSString* const AVMediaTypeAudio; // "soun"
extern KOROS_PLATFORM_API NSString* const AVMediaTypeMuxed; // "muxx"
