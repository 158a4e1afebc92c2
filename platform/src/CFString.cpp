/*
 * Gives a string's length, 0 for null, and creates strings from C text.
 */
#include "Platform/CoreFoundation/CFString.h"

CFIndex CFStringGetLength(CFStringRef string)
{
    return string ? static_cast<CFIndex>(string->length()) : 0;
}

// The text is read as UTF-8 whatever encoding is passed; the allocator is ignored.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, std::uint32_t)
{
    return NSString::stringWithUTF8String(text).detach();
}
