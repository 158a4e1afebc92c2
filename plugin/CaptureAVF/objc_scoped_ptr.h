#pragma once

namespace Koros::AVF {

// Owns exactly one platform reference. Whoever fills it hands over a reference it already owns
// (from alloc/init, a Create/Copy function, or an explicit retain just before); the holder never
// retains on its own and gives the reference back exactly once.
template <class T>
class objc_scoped_ptr {
public:
    explicit objc_scoped_ptr(T* object = nullptr) noexcept : m_object(object) {}
    objc_scoped_ptr(const objc_scoped_ptr&) = delete;
    objc_scoped_ptr& operator=(const objc_scoped_ptr&) = delete;

    virtual ~objc_scoped_ptr() { reset(nullptr); }

    T* get() const noexcept { return m_object; }

    void reset(T* object = nullptr) noexcept
    {
        if (m_object) {
            T* old = m_object;
            m_object = nullptr;
            old->release();
        }
        m_object = object;
    }

private:
    T* m_object;
};

} // namespace Koros::AVF
