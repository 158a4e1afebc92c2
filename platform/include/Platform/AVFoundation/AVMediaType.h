#pragma once

#include "Platform/Foundation/NSString.h"

using AVMediaType = const NSString*;

extern NSString* const AVMediaTypeVideo; // "vide"
extern NSString* const AVMediaTypeAudio; // "soun"
extern NSString* const AVMediaTypeMuxed; // "muxx"
