/*
 * A dictionary kept as a list of key and value pairs, searched from the front, so a lookup takes
 * time in proportion to its size. The factories all go through dictionaryWithObjects, which
 * retains both halves of every pair; the destructor releases them.
 */
#include "Platform/Foundation/NSDictionary.h"

#include "Platform/Foundation/NSArray.h"
#include "Platform/Foundation/NSNumber.h"
#include "Platform/Foundation/NSString.h"

NSDictionary::~NSDictionary()
{
    for (auto& [key, value] : m_entries) {
        key->release();
        value->release();
    }
}

bool NSDictionary::keysMatch(const NSObject* a, const NSObject* b)
{
    if (a == b) {
        return true;
    }
    // Strings and numbers match by content, other objects only by identity. When b is of a
    // different type, the cast passes null to the comparison.
    if (auto* stringA = dynamic_cast<const NSString*>(a)) {
        return stringA->isEqualToString(dynamic_cast<const NSString*>(b));
    }
    if (auto* numberA = dynamic_cast<const NSNumber*>(a)) {
        return numberA->isEqualToNumber(dynamic_cast<const NSNumber*>(b));
    }
    return false;
}

NSRef<NSDictionary> NSDictionary::dictionaryWithObjects(NSObject* const* objects, NSObject* const* keys,
                                                        std::size_t count)
{
    auto* dictionary = new NSDictionary();
    for (std::size_t i = 0; objects && keys && i < count; ++i) {
        // A pair with a null half is left out, so a null from objectForKey means the key is
        // absent.
        if (!objects[i] || !keys[i]) {
            continue;
        }
        bool replaced = false;
        for (auto& [key, value] : dictionary->m_entries) {
            if (keysMatch(key, keys[i])) {
                // Retained before the old value is released, as both may be the same object. For a
                // repeated key the last value wins, while the first key object and its position
                // stay: a=1, b=2, a=3 gives a=3, b=2.
                objects[i]->retain();
                value->release();
                value = objects[i];
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            dictionary->m_entries.emplace_back(keys[i]->retain(), objects[i]->retain());
        }
    }
    return NSRef<NSDictionary>::adopt(dictionary);
}

NSRef<NSDictionary> NSDictionary::dictionaryWithObjectForKey(NSObject* object, NSObject* key)
{
    return dictionaryWithObjects(&object, &key, 1);
}

NSRef<NSDictionary> NSDictionary::dictionary()
{
    return dictionaryWithObjects(nullptr, nullptr, 0);
}

const NSObject* NSDictionary::objectForKey(const NSObject* key) const
{
    if (!key) {
        return nullptr;
    }
    for (const auto& [entryKey, value] : m_entries) {
        if (keysMatch(entryKey, key)) {
            return value;
        }
    }
    return nullptr;
}

NSRef<NSArray> NSDictionary::allKeys() const
{
    std::vector<NSObject*> keys;
    keys.reserve(m_entries.size());
    // Same order as allValues, so the key at index i belongs to the value at index i. The new
    // array retains the keys, so they may outlive the dictionary.
    for (const auto& entry : m_entries) {
        keys.push_back(entry.first);
    }
    return NSArray::arrayWithVector(keys);
}

NSRef<NSArray> NSDictionary::allValues() const
{
    std::vector<NSObject*> values;
    values.reserve(m_entries.size());
    for (const auto& entry : m_entries) {
        values.push_back(entry.second);
    }
    return NSArray::arrayWithVector(values);
}
