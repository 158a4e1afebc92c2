/*
 * Holds immutable-style text as UTF-8 bytes and offers creation, simple formatting, length and
 * equality. The factories return owning references, while constant makes immortal strings that
 * reference counting ignores. Formatting collects its result in a std::string and then passes
 * through stringWithStdString.
 */
#include "Platform/Foundation/NSString.h"

#include "Platform/Foundation/NSNumber.h"

#include <cstring>

NSString* NSString::alloc()
{
    return new NSString();
}

NSString* NSString::init()
{
    return this;
}

NSString* NSString::initWithUTF8String(const char* text)
{
    // Null leaves the text empty, unlike stringWithUTF8String, which returns a null reference for
    // it.
    if (text) {
        m_text = text;
    }
    return this;
}

NSString::NSString(Immortal tag, const char* text) : NSObject(tag), m_text(text ? text : "") {}

NSRef<NSString> NSString::stringWithUTF8String(const char* text)
{
    if (!text) {
        return nullptr;
    }
    return NSRef<NSString>::adopt(alloc()->initWithUTF8String(text));
}

NSRef<NSString> NSString::stringWithStdString(std::string_view text)
{
    NSString* string = alloc();
    // Copies by size, so the view needs no terminator and embedded zero bytes survive.
    string->m_text.assign(text.data(), text.size());
    return NSRef<NSString>::adopt(string);
}

NSRef<NSString> NSString::stringWithFormat(const char* format, std::initializer_list<const NSObject*> args)
{
    std::string text;
    auto next = args.begin();
    for (const char* c = format ? format : ""; *c; ++c) {
        // Only "%@" and "%%" are special: "%@ of 100%%" with the number 7 gives "7 of 100%", while
        // "%d" is copied as it stands. Reading c[1] is valid at the last character, where it is
        // the terminator.
        if (c[0] == '%' && c[1] == '@') {
            ++c;
            // A placeholder without an argument vanishes from the result; surplus arguments are
            // ignored.
            if (next == args.end()) {
                continue;
            }
            const NSObject* arg = *next++;
            if (!arg) {
                text += "(null)";
            } else if (auto* string = dynamic_cast<const NSString*>(arg)) {
                text += string->m_text;
            } else if (auto* number = dynamic_cast<const NSNumber*>(arg)) {
                text += number->stringValue();
            } else {
                text += "<NSObject>";
            }
        } else if (c[0] == '%' && c[1] == '%') {
            ++c;
            text += '%';
        } else {
            text += *c;
        }
    }
    return stringWithStdString(text);
}

NSString* NSString::constant(const char* text)
{
    return new NSString(Immortal{}, text);
}

std::size_t NSString::length() const
{
    std::size_t count = 0;
    for (unsigned char c : m_text) {
        // Continuation bytes (10xxxxxx) belong to the character before them.
        if ((c & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

bool NSString::isEqualToString(const NSString* other) const
{
    // Compares bytes, so differently composed forms of the same accented letter are unequal.
    return other && other->m_text == m_text;
}
