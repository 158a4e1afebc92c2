#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/Foundation/NSDictionary.h"

using CFDictionaryRef = const NSDictionary*;

// A null dictionary or key is absent; keys compare as in NSDictionary.
KOROS_PLATFORM_API bool CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key);
// Borrowed; null when absent.
KOROS_PLATFORM_API const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
