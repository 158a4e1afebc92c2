#pragma once

#include <Pellix/Export.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>

namespace Pellix {

// Every counted framework object reaches its single count through this virtual base.
class PELLIX_API IRefCountable {
public:
    virtual ~IRefCountable() = default;
    virtual std::int32_t AddRef() const = 0;
    virtual std::int32_t GetRefCount() const = 0;
    // Deletes the object when the count reaches zero; returns the remaining count.
    virtual std::int32_t Release() const = 0;
};

// Hooks of boost::intrusive_ptr, found by argument-dependent lookup through the IRefCountable base.
PELLIX_API void intrusive_ptr_add_ref(const IRefCountable* object);
PELLIX_API void intrusive_ptr_release(const IRefCountable* object);

template<class T>
using SP = boost::intrusive_ptr<T>;

} // namespace Pellix
