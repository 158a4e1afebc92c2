/*
 * Gives a string's length and treats null as an empty string.
 */
#include "Platform/CoreFoundation/CFString.h"

CFIndex CFStringGetLength(CFStringRef string)
{
    return string ? static_cast<CFIndex>(string->length()) : 0;
}
