/*
 * Boxes one scalar as a reference-counted object that collections can hold; the private
 * constructor leaves creation to the factories, and the public methods only read the number.
 */
#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/Foundation/NSObject.h"
#include "Platform/Foundation/NSRef.h"

#include <cstdint>
#include <string>

// A boxed scalar; reading it as another kind converts like a C cast would.
class KOROS_PLATFORM_API NSNumber : public NSObject {
public:
    enum class Kind { SignedInteger, UnsignedInteger, FloatingPoint };

    static NSRef<NSNumber> numberWithUnsignedInt(unsigned int value);
    static NSRef<NSNumber> numberWithInt(int value);
    static NSRef<NSNumber> numberWithLongLong(long long value);
    static NSRef<NSNumber> numberWithDouble(double value);

    unsigned int unsignedIntValue() const;
    int intValue() const;
    long long longLongValue() const;
    double doubleValue() const;
    Kind kind() const { return m_kind; }
    bool isEqualToNumber(const NSNumber* other) const;
    std::string stringValue() const;

private:
    NSNumber(Kind kind, std::int64_t integer, std::uint64_t unsignedInteger, double floating);
    ~NSNumber() override = default;

    Kind m_kind;
    std::int64_t m_signed;
    // Separate from m_signed because neither 64-bit type covers the other: int64_t cannot hold
    // 9223372036854775808, and uint64_t cannot hold -1.
    std::uint64_t m_unsigned;
    double m_double;
};
