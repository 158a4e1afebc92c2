#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/Foundation/NSObject.h"
#include "Platform/Foundation/NSRef.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

// Immutable UTF-8 text.
class KOROS_PLATFORM_API NSString : public NSObject {
public:
    static NSString* alloc();
    NSString* init();
    NSString* initWithUTF8String(const char* text);

    // A null text gives nil.
    static NSRef<NSString> stringWithUTF8String(const char* text);
    static NSRef<NSString> stringWithStdString(std::string_view text);

    // Only "%@" (and "%%") are understood: an NSString argument inserts its text, an NSNumber its
    // value, nil inserts "(null)"; a directive without an argument left inserts nothing.
    static NSRef<NSString> stringWithFormat(const char* format, std::initializer_list<const NSObject*> args);

    // An immortal string for a global constant; never freed.
    static NSString* constant(const char* text);

    const char* UTF8String() const { return m_text.c_str(); }
    const std::string& stdString() const { return m_text; }
    // In characters (Unicode code points), not bytes.
    std::size_t length() const;
    bool isEqualToString(const NSString* other) const;

private:
    NSString() = default;
    explicit NSString(Immortal tag, const char* text);
    ~NSString() override = default;

    std::string m_text;
};
