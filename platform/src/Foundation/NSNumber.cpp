/*
 * Stores a number as signed, unsigned or floating point and converts it on request. The factories
 * fill the field that belongs to the kind and set the others to zero, so readers must look at
 * m_kind first. Narrower integer getters go through longLongValue, while comparison and text
 * output work on the stored kind to keep the full integer range.
 */
#include "Platform/Foundation/NSNumber.h"

#include <cstdio>

NSNumber::NSNumber(Kind kind, std::int64_t integer, std::uint64_t unsignedInteger, double floating)
    : m_kind(kind), m_signed(integer), m_unsigned(unsignedInteger), m_double(floating)
{
}

NSRef<NSNumber> NSNumber::numberWithUnsignedInt(unsigned int value)
{
    return NSRef<NSNumber>::adopt(new NSNumber(Kind::UnsignedInteger, 0, value, 0));
}

NSRef<NSNumber> NSNumber::numberWithInt(int value)
{
    return NSRef<NSNumber>::adopt(new NSNumber(Kind::SignedInteger, value, 0, 0));
}

NSRef<NSNumber> NSNumber::numberWithLongLong(long long value)
{
    return NSRef<NSNumber>::adopt(new NSNumber(Kind::SignedInteger, value, 0, 0));
}

NSRef<NSNumber> NSNumber::numberWithDouble(double value)
{
    return NSRef<NSNumber>::adopt(new NSNumber(Kind::FloatingPoint, 0, 0, value));
}

long long NSNumber::longLongValue() const
{
    switch (m_kind) {
    case Kind::SignedInteger:
        return m_signed;
    case Kind::UnsignedInteger:
        return static_cast<long long>(m_unsigned);
    case Kind::FloatingPoint:
        break;
    }
    // Out-of-range doubles would be undefined behaviour in a plain conversion.
    if (!(m_double > -9.2e18 && m_double < 9.2e18)) {
        return 0;
    }
    return static_cast<long long>(m_double);
}

unsigned int NSNumber::unsignedIntValue() const
{
    if (m_kind == Kind::UnsignedInteger) {
        return static_cast<unsigned int>(m_unsigned);
    }
    // Signed values wrap modulo 2^32 where unsigned int has 32 bits: -1 gives 4294967295.
    return static_cast<unsigned int>(longLongValue());
}

int NSNumber::intValue() const
{
    // Keeps the low bits only: with a 32-bit int, an unsigned 3000000000 comes out as -1294967296.
    return static_cast<int>(longLongValue());
}

double NSNumber::doubleValue() const
{
    switch (m_kind) {
    case Kind::SignedInteger:
        return static_cast<double>(m_signed);
    case Kind::UnsignedInteger:
        return static_cast<double>(m_unsigned);
    case Kind::FloatingPoint:
        break;
    }
    return m_double;
}

bool NSNumber::isEqualToNumber(const NSNumber* other) const
{
    if (!other) {
        return false;
    }
    // One floating operand is enough to compare both as doubles, so integer 2 equals 2.0. NaN
    // equals nothing, not even itself.
    if (m_kind == Kind::FloatingPoint || other->m_kind == Kind::FloatingPoint) {
        return doubleValue() == other->doubleValue();
    }
    if (m_kind == other->m_kind) {
        return m_kind == Kind::SignedInteger ? m_signed == other->m_signed : m_unsigned == other->m_unsigned;
    }
    const NSNumber& signedOne = m_kind == Kind::SignedInteger ? *this : *other;
    const NSNumber& unsignedOne = m_kind == Kind::SignedInteger ? *other : *this;
    // The sign is tested before the cast, because -1 would turn into 18446744073709551615 and
    // match that unsigned value.
    return signedOne.m_signed >= 0 && static_cast<std::uint64_t>(signedOne.m_signed) == unsignedOne.m_unsigned;
}

std::string NSNumber::stringValue() const
{
    // Ample for all three formats: a 64-bit integer needs at most 20 characters, sign included,
    // plus the terminator.
    char text[64];
    switch (m_kind) {
    case Kind::SignedInteger:
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(m_signed));
        break;
    case Kind::UnsignedInteger:
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(m_unsigned));
        break;
    case Kind::FloatingPoint:
        // Fifteen significant digits hide binary rounding noise: 0.1 prints as "0.1", and 2.0
        // prints as "2" without a decimal point.
        std::snprintf(text, sizeof text, "%.15g", m_double);
        break;
    }
    return text;
}
