#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/Foundation/NSObject.h"
#include "Platform/Foundation/NSRef.h"

#include <cstddef>
#include <utility>
#include <vector>

class NSArray;

// An immutable key-value collection holding one reference to each key and value. String keys
// compare by text, number keys by value, other keys by identity.
class KOROS_PLATFORM_API NSDictionary : public NSObject {
public:
    // objects[i] is stored under keys[i]; pairs with a nil key or value are skipped, a repeated key
    // keeps its last value.
    static NSRef<NSDictionary> dictionaryWithObjects(NSObject* const* objects, NSObject* const* keys,
                                                     std::size_t count);
    static NSRef<NSDictionary> dictionaryWithObjectForKey(NSObject* object, NSObject* key);
    static NSRef<NSDictionary> dictionary();

    // Borrowed; nil when absent.
    const NSObject* objectForKey(const NSObject* key) const;
    std::size_t count() const { return m_entries.size(); }
    NSRef<NSArray> allKeys() const;
    NSRef<NSArray> allValues() const;

private:
    NSDictionary() = default;
    ~NSDictionary() override;

    static bool keysMatch(const NSObject* a, const NSObject* b);

    std::vector<std::pair<NSObject*, NSObject*>> m_entries; // key, value
};
