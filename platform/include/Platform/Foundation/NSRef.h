#pragma once

#include "Platform/PlatformExport.h"

#include <cstddef>
#include <type_traits>
#include <utility>

// A strong reference to a platform object: what the platform returns where the original frameworks
// would return an autoreleased object. Copies retain, destruction releases.
template <class T>
class KOROS_PLATFORM_API NSRef {
public:
    NSRef() noexcept = default;
    NSRef(std::nullptr_t) noexcept {}

    // Takes over a reference the caller owns (+1 from alloc/init or a Create/Copy function).
    static NSRef adopt(T* object) noexcept
    {
        NSRef ref;
        ref.m_object = object;
        return ref;
    }

    // Adds a reference of its own.
    static NSRef retained(T* object) noexcept
    {
        if (object) {
            object->retain();
        }
        return adopt(object);
    }

    NSRef(const NSRef& other) noexcept : m_object(other.m_object)
    {
        if (m_object) {
            m_object->retain();
        }
    }

    NSRef(NSRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}

    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    NSRef(const NSRef<U>& other) noexcept : m_object(other.get())
    {
        if (m_object) {
            m_object->retain();
        }
    }

    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    NSRef(NSRef<U>&& other) noexcept : m_object(other.detach())
    {
    }

    NSRef& operator=(NSRef other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }

    ~NSRef()
    {
        if (m_object) {
            m_object->release();
        }
    }

    T* get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    operator T*() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    // Hands the reference to the caller, who must release it.
    T* detach() noexcept { return std::exchange(m_object, nullptr); }

private:
    T* m_object = nullptr;
};
