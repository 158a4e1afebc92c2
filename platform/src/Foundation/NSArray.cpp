/*
 * An array that owns one reference to each of its elements, taken when it is filled and given back
 * in the destructor. The factories wrap a new array in an NSRef that adopts the initial reference.
 * Nulls are dropped on the way in, so elements are never null.
 */
#include "Platform/Foundation/NSArray.h"

#include "Platform/Foundation/NSException.h"

#include <glog/logging.h>

#include <algorithm>
#include <string>

NSArray* NSArray::alloc()
{
    return new NSArray();
}

NSArray* NSArray::init()
{
    return this;
}

NSArray* NSArray::initWithObjects(std::initializer_list<NSObject*> objects)
{
    // Skipping nulls shifts later elements: {a, null, b} becomes two elements, with b at index 1.
    for (NSObject* object : objects) {
        if (object) {
            m_objects.push_back(object->retain());
        }
    }
    return this;
}

NSArray* NSArray::initWithVector(const std::vector<NSObject*>& objects)
{
    m_objects.reserve(objects.size());
    for (NSObject* object : objects) {
        if (object) {
            m_objects.push_back(object->retain());
        }
    }
    return this;
}

NSArray::~NSArray()
{
    for (NSObject* object : m_objects) {
        object->release();
    }
}

NSRef<NSArray> NSArray::array()
{
    return NSRef<NSArray>::adopt(alloc()->init());
}

NSRef<NSArray> NSArray::arrayWithObjects(std::initializer_list<NSObject*> objects)
{
    return NSRef<NSArray>::adopt(alloc()->initWithObjects(objects));
}

NSRef<NSArray> NSArray::arrayWithVector(const std::vector<NSObject*>& objects)
{
    return NSRef<NSArray>::adopt(alloc()->initWithVector(objects));
}

NSRef<NSArray> NSArray::arrayByAddingObjectsFromArray(const NSArray* other) const
{
    // Holds plain pointers, kept alive by the two source arrays until arrayWithVector retains them
    // for the result.
    std::vector<NSObject*> joined = m_objects;
    if (other) {
        joined.insert(joined.end(), other->m_objects.begin(), other->m_objects.end());
    }
    return arrayWithVector(joined);
}

NSObject* NSArray::objectAtIndex(std::size_t index) const
{
    // For two elements, index 2 already raises. The pointer returned otherwise is not retained for
    // the caller.
    if (index >= m_objects.size()) {
        NSException::raise(NSRangeException, ("index " + std::to_string(index) + " beyond bounds of array of "
                                              + std::to_string(m_objects.size()))
                                                 .c_str());
    }
    return m_objects[index];
}

bool NSArray::containsObject(const NSObject* object) const
{
    // Compares addresses, so an equal string or number in another object is not found, unlike the
    // key lookup in NSDictionary.
    return std::find(m_objects.begin(), m_objects.end(), object) != m_objects.end();
}

void NSArray::logTypeMismatch(const char* expectedType, const NSObject* object)
{
    // The null test comes first because typeid on a dereferenced null pointer throws.
    LOG(ERROR) << "NSArray element " << object << " of type " << (object ? typeid(*object).name() : "nil")
               << " is not a " << expectedType << "; skipped";
}
