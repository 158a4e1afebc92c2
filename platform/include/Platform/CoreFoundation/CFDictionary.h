#pragma once

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/Foundation/NSDictionary.h"

using CFDictionaryRef = const NSDictionary*;

// A null dictionary or key is absent; keys compare as in NSDictionary.
bool CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key);
// Borrowed; null when absent.
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
