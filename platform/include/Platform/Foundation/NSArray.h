#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/Foundation/NSObject.h"
#include "Platform/Foundation/NSRef.h"

#include <cstddef>
#include <initializer_list>
#include <typeinfo>
#include <vector>

// An immutable ordered collection. It holds one reference to each element; elements handed out are
// borrowed and stay valid while the array lives.
class KOROS_PLATFORM_API NSArray : public NSObject {
public:
    using const_iterator = std::vector<NSObject*>::const_iterator;

    static NSArray* alloc();
    NSArray* init();
    // Retains each element; nil entries are skipped.
    NSArray* initWithObjects(std::initializer_list<NSObject*> objects);
    NSArray* initWithVector(const std::vector<NSObject*>& objects);

    static NSRef<NSArray> array();
    static NSRef<NSArray> arrayWithObjects(std::initializer_list<NSObject*> objects);
    static NSRef<NSArray> arrayWithVector(const std::vector<NSObject*>& objects);

    // This array's elements followed by other's; a nil other adds nothing.
    NSRef<NSArray> arrayByAddingObjectsFromArray(const NSArray* other) const;

    std::size_t count() const { return m_objects.size(); }
    // Out of range raises NSException "NSRangeException".
    NSObject* objectAtIndex(std::size_t index) const;
    bool containsObject(const NSObject* object) const;

    const_iterator begin() const { return m_objects.begin(); }
    const_iterator end() const { return m_objects.end(); }

    // The elements as T*, borrowed. An element of another type is a programming error: it is logged
    // and skipped.
    template <class T>
    std::vector<T*> objectsOfType() const
    {
        std::vector<T*> typed;
        typed.reserve(m_objects.size());
        for (NSObject* object : m_objects) {
            if (T* cast = dynamic_cast<T*>(object)) {
                typed.push_back(cast);
            } else {
                logTypeMismatch(typeid(T).name(), object);
            }
        }
        return typed;
    }

private:
    NSArray() = default;
    ~NSArray() override;

    static void logTypeMismatch(const char* expectedType, const NSObject* object);

    std::vector<NSObject*> m_objects;
};
