/*
 * Looks up dictionary values after checking the object's real type, so a reference to another kind
 * of object finds nothing.
 */
#include "Platform/CoreFoundation/CFDictionary.h"

bool CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key)
{
    // A key counts as present only if its lookup gives a non-null value.
    return CFDictionaryGetValue(dictionary, key) != nullptr;
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key)
{
    const auto* checked = dynamic_cast<const NSDictionary*>(NSObjectFromRef(dictionary));
    if (!checked || !key) {
        return nullptr;
    }
    return checked->objectForKey(NSObjectFromRef(key));
}
