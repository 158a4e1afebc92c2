/*
 * Reads a number object into a caller's 32-bit integer, 64-bit integer or double. The result tells
 * whether the value survived exactly, not whether something was written: a lossy conversion still
 * fills the output.
 */
#include "Platform/CoreFoundation/CFNumber.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Writes the converted value even when it returns false. For example 3.7 stores 3 and 2^40 read as
// 32 bits stores its low half, 0, both reported as inexact.
template <class Integer>
bool StoreInteger(const NSNumber& number, void* out)
{
    Integer value{};
    bool exact = false;
    switch (number.kind()) {
    case NSNumber::Kind::SignedInteger: {
        const long long v = number.longLongValue();
        exact = v >= std::numeric_limits<Integer>::min() && v <= std::numeric_limits<Integer>::max();
        value = static_cast<Integer>(v);
        break;
    }
    case NSNumber::Kind::UnsignedInteger: {
        // longLongValue() is cast back to unsigned so that values above the signed maximum are
        // compared as large, not negative.
        const unsigned long long v = static_cast<unsigned long long>(number.longLongValue());
        exact = v <= static_cast<unsigned long long>(std::numeric_limits<Integer>::max());
        value = static_cast<Integer>(v);
        break;
    }
    case NSNumber::Kind::FloatingPoint: {
        const double v = number.doubleValue();
        // The range is tested before the cast, which is undefined for values that do not fit. The
        // upper bound is the negated minimum, 2^63 for 64 bits, because the maximum 2^63 - 1 has
        // no exact double.
        const bool inRange = std::isfinite(v) && v >= static_cast<double>(std::numeric_limits<Integer>::min())
            && v < -static_cast<double>(std::numeric_limits<Integer>::min());
        value = inRange ? static_cast<Integer>(v) : Integer{};
        exact = inRange && static_cast<double>(value) == v;
        break;
    }
    }
    std::memcpy(out, &value, sizeof value);
    return exact;
}

} // namespace

bool CFNumberGetValue(CFNumberRef number, CFNumberType type, void* out)
{
    // The reference may point at any platform object: find out what it is before using it as a number.
    const auto* checked = dynamic_cast<const NSNumber*>(NSObjectFromRef(number));
    if (!checked || !out) {
        return false;
    }
    switch (type) {
    case kCFNumberSInt32Type:
        return StoreInteger<std::int32_t>(*checked, out);
    case kCFNumberSInt64Type:
        return StoreInteger<std::int64_t>(*checked, out);
    case kCFNumberFloat64Type: {
        const double value = checked->doubleValue();
        std::memcpy(out, &value, sizeof value);
        // Integers beyond 2^53 lose digits as doubles.
        constexpr long long exactLimit = 1LL << 53;
        const long long integer = checked->longLongValue();
        // A floating-point number is exact at any size, since nothing was converted.
        return checked->kind() == NSNumber::Kind::FloatingPoint || (integer <= exactLimit && integer >= -exactLimit);
    }
    }
    return false;
}
