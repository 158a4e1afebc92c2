/*
 * Checks string formatting, number conversion, arrays, dictionaries, exceptions and data buffers
 * through both their NS methods and the CF functions that accept the same objects. The static
 * factories return NSRef values that drop their reference at scope end, while results of
 * alloc/init and CFDataCreate are raw pointers that a test must release itself. Many expectations
 * pin edge cases: null arguments, wrong types, lossy conversions and repeated keys. The number
 * conversions run as a parameterized suite driven by a table of cases.
 */
#include "TestSupport.h"

#include "Platform/CoreFoundation/CoreFoundation.h"

#include <cmath>
#include <cstring>

using KorosPlatformTests::PlatformTest;

namespace {

class FoundationCollectionsTest : public PlatformTest {};

TEST_F(FoundationCollectionsTest, StringFormatInsertsStringsAndNumbersForEachDirective)
{
    auto format = NSString::stringWithUTF8String("Linear PCM");
    auto layout = NSString::stringWithUTF8String("Stereo");
    auto rate = NSNumber::numberWithUnsignedInt(48000);
    auto fraction = NSNumber::numberWithDouble(29.97);

    EXPECT_STREQ(NSString::stringWithFormat("%@, %@", {format, layout})->UTF8String(), "Linear PCM, Stereo");
    EXPECT_STREQ(NSString::stringWithFormat("%@", {format})->UTF8String(), "Linear PCM");
    EXPECT_STREQ(NSString::stringWithFormat("%@ Hz, %@ fps, 100%%", {rate, fraction})->UTF8String(),
                 "48000 Hz, 29.97 fps, 100%");
    // One null argument faces two directives. The null entry prints as (null), while the second
    // directive, with no argument left, prints nothing between its brackets.
    EXPECT_STREQ(NSString::stringWithFormat("[%@][%@]", {nullptr})->UTF8String(), "[(null)][]");
}

TEST_F(FoundationCollectionsTest, StringLengthCountsCharactersNotBytes)
{
    EXPECT_EQ(CFStringGetLength(NSString::stringWithUTF8String("")), 0);
    // C2 B5 is the two-byte UTF-8 form of a single character, so these five bytes count as four
    // characters. The hex escape ends before L because L is not a hex digit.
    EXPECT_EQ(CFStringGetLength(NSString::stringWithUTF8String("\xC2\xB5Law")), 4);
    EXPECT_EQ(CFStringGetLength(nullptr), 0);
    // A null C string gives an empty reference, not an empty string object.
    EXPECT_FALSE(NSString::stringWithUTF8String(nullptr));
    EXPECT_TRUE(NSString::stringWithUTF8String("vide")->isEqualToString(AVMediaTypeVideo));
    EXPECT_FALSE(AVMediaTypeVideo->isEqualToString(nullptr));
}

// The number comes from a function so that it is created inside the test body and not while the
// parameters are being registered. Only lambdas without captures convert to this pointer type.
struct NumberCase {
    const char* name;
    NSRef<NSNumber> (*make)();
    CFNumberType type;
    bool expectedResult;
    double expectedValue;
};

class CFNumberGetValueTest : public FoundationCollectionsTest, public testing::WithParamInterface<NumberCase> {};

TEST_P(CFNumberGetValueTest, ConvertsAndReportsExactness)
{
    const NumberCase& c = GetParam();
    auto number = c.make();
    double value = 0;
    bool result = false;
    // CFNumberGetValue writes through an untyped pointer, so the variable passed must have exactly
    // the width that the type constant names. Each branch then widens its result to double for one
    // shared comparison.
    switch (c.type) {
    case kCFNumberSInt32Type: {
        std::int32_t v = 0;
        result = CFNumberGetValue(number, c.type, &v);
        value = v;
        break;
    }
    case kCFNumberSInt64Type: {
        std::int64_t v = 0;
        result = CFNumberGetValue(number, c.type, &v);
        value = static_cast<double>(v);
        break;
    }
    case kCFNumberFloat64Type:
        result = CFNumberGetValue(number, c.type, &value);
        break;
    }
    // The two checks are independent: an inexact conversion returns false yet still stores its
    // converted value, as 2.5 read as a 32-bit integer gives false and 2.
    EXPECT_EQ(result, c.expectedResult);
    EXPECT_DOUBLE_EQ(value, c.expectedValue);
}

// 0xFFFFFFFF is 4294967295, too large for a signed 32-bit integer: its low 32 bits read as -1 and
// the result is false. The same number fits in 64 bits, so there it is exact and returns true.
INSTANTIATE_TEST_SUITE_P(
    Cases, CFNumberGetValueTest,
    testing::Values(NumberCase{"IntAsInt32", [] { return NSNumber::numberWithInt(-11); }, kCFNumberSInt32Type, true, -11},
                    NumberCase{"UnsignedAsInt32", [] { return NSNumber::numberWithUnsignedInt(10); }, kCFNumberSInt32Type,
                               true, 10},
                    NumberCase{"HugeUnsignedAsInt32", [] { return NSNumber::numberWithUnsignedInt(0xFFFFFFFFu); },
                               kCFNumberSInt32Type, false, -1},
                    NumberCase{"HugeUnsignedAsInt64", [] { return NSNumber::numberWithUnsignedInt(0xFFFFFFFFu); },
                               kCFNumberSInt64Type, true, 4294967295.0},
                    NumberCase{"FractionAsInt32", [] { return NSNumber::numberWithDouble(2.5); }, kCFNumberSInt32Type,
                               false, 2},
                    NumberCase{"DoubleAsFloat64", [] { return NSNumber::numberWithDouble(2.5); }, kCFNumberFloat64Type,
                               true, 2.5},
                    NumberCase{"NotANumberAsInt32", [] { return NSNumber::numberWithDouble(std::nan("")); },
                               kCFNumberSInt32Type, false, 0}),
    [](const testing::TestParamInfo<NumberCase>& info) { return info.param.name; });

TEST_F(FoundationCollectionsTest, CFNumberGetValueRefusesObjectsThatAreNotNumbers)
{
    // The text would parse as a number, so the refusal has to come from the object's type, not
    // from its content.
    auto text = NSString::stringWithUTF8String("10");
    // 77 is a marker: it must still be there at the end, which shows that a refused call leaves
    // the output untouched.
    std::int32_t value = 77;
    // A dictionary value of the wrong kind reaches CFNumberGetValue through a cast.
    EXPECT_FALSE(CFNumberGetValue(reinterpret_cast<CFNumberRef>(text.get()), kCFNumberSInt32Type, &value));
    EXPECT_FALSE(CFNumberGetValue(nullptr, kCFNumberSInt32Type, &value));
    EXPECT_EQ(value, 77);
}

TEST_F(FoundationCollectionsTest, ArrayRetainsItsElementsSkipsNilAndJoinsInOrder)
{
    auto a = NSString::stringWithUTF8String("a");
    auto b = NSString::stringWithUTF8String("b");
    // The pointer from alloc/init carries one reference that belongs to the test and is given back
    // by the release further down.
    NSArray* first = NSArray::alloc()->initWithObjects({a, nullptr, b});
    EXPECT_EQ(first->count(), 2u);
    // One reference is held by the local variable and one by the array.
    EXPECT_EQ(a->retainCount(), 2);
    auto second = NSArray::arrayWithObjects({b});
    auto joined = first->arrayByAddingObjectsFromArray(second);
    ASSERT_EQ(joined->count(), 3u);
    EXPECT_EQ(joined->objectAtIndex(0), a.get());
    EXPECT_EQ(joined->objectAtIndex(1), b.get());
    EXPECT_EQ(joined->objectAtIndex(2), b.get());
    // Adding a null array yields the two original elements. The temporary result is gone at the
    // end of this statement, so it does not affect the retain count checked below.
    EXPECT_EQ(first->arrayByAddingObjectsFromArray(nullptr)->count(), 2u);
    // Valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_THROW(joined->objectAtIndex(3), NSException);
    std::vector<NSObject*> enumerated(joined->begin(), joined->end());
    EXPECT_EQ(enumerated.size(), 3u);
    first->release();
    EXPECT_EQ(a->retainCount(), 2); // still in joined
}

TEST_F(FoundationCollectionsTest, ObjectsOfTypeSkipsElementsOfAnotherType)
{
    auto text = NSString::stringWithUTF8String("x");
    auto number = NSNumber::numberWithInt(5);
    // The same string object appears twice and both occurrences must be returned: the filter
    // selects by type and does not remove duplicates.
    auto array = NSArray::arrayWithObjects({text, number, text});
    auto strings = array->objectsOfType<NSString>();
    ASSERT_EQ(strings.size(), 2u);
    EXPECT_EQ(strings[0], text.get());
    auto numbers = array->objectsOfType<NSNumber>();
    ASSERT_EQ(numbers.size(), 1u);
    EXPECT_EQ(numbers[0]->intValue(), 5);
}

TEST_F(FoundationCollectionsTest, DictionaryComparesStringKeysByTextAndKeepsTheLastValueOfARepeatedKey)
{
    auto value1 = NSNumber::numberWithUnsignedInt(kCVPixelFormatType_32BGRA);
    auto value2 = NSNumber::numberWithInt(2);
    auto copyOfKey = NSString::stringWithUTF8String("PixelFormatType");
    // Three pairs shrink to one entry. The second key is another object with the same text as the
    // first, so value2 replaces value1, and the pair with the null key is dropped.
    NSObject* keys[] = {const_cast<NSString*>(kCVPixelBufferPixelFormatTypeKey), copyOfKey, nullptr};
    NSObject* values[] = {value1, value2, value1};
    auto dictionary = NSDictionary::dictionaryWithObjects(values, keys, 3);
    EXPECT_EQ(dictionary->count(), 1u);
    EXPECT_EQ(dictionary->objectForKey(kCVPixelBufferPixelFormatTypeKey), value2.get());
    EXPECT_TRUE(CFDictionaryContainsKey(dictionary, copyOfKey.get()));
    EXPECT_FALSE(CFDictionaryContainsKey(dictionary, kCVImageBufferPixelAspectRatioKey));
    EXPECT_EQ(CFDictionaryGetValue(dictionary, kCVImageBufferPixelAspectRatioKey), nullptr);
    EXPECT_FALSE(CFDictionaryContainsKey(nullptr, copyOfKey.get()));
    EXPECT_EQ(dictionary->allKeys()->count(), 1u);
}

TEST_F(FoundationCollectionsTest, ExceptionCarriesNameAndReason)
{
    try {
        NSException::raise(NSInvalidArgumentException, "bad format");
        // FAIL is reached only if raise returns normally.
        FAIL() << "raise returned";
    } catch (const std::exception& e) {
        // Catching by the standard base class and casting back shows that generic handlers also
        // receive platform exceptions.
        auto* exception = dynamic_cast<const NSException*>(&e);
        ASSERT_NE(exception, nullptr);
        EXPECT_EQ(exception->name(), "NSInvalidArgumentException");
        EXPECT_EQ(exception->reason(), "bad format");
        EXPECT_STREQ(e.what(), "NSInvalidArgumentException: bad format");
    }
}

TEST_F(FoundationCollectionsTest, DataCopiesItsBytes)
{
    std::uint8_t bytes[] = {1, 2, 3};
    CFDataRef data = CFDataCreate(nullptr, bytes, 3);
    // Changing the source after creation must not show through the data object.
    bytes[0] = 9;
    ASSERT_EQ(CFDataGetLength(data), 3);
    EXPECT_EQ(CFDataGetBytePtr(data)[0], 1);
    CFRelease(data);
    // Null bytes with a non-zero length are refused with a null result, so there is nothing to
    // release.
    EXPECT_EQ(CFDataCreate(nullptr, nullptr, 5), nullptr);
}

} // namespace
