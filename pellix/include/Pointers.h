#pragma once

#include <Exception.h>

#include <boost/throw_exception.hpp>

#include <stdexcept>
#include <utility>

namespace Pellix {

// Holds a nullable pointer-like value that is guaranteed not to be null. Moving would leave the source
// null, so moves fall back to copies.
template<class T>
class NotNull {
public:
    explicit NotNull(T value)
        : m_value(std::move(value))
    {
        ensure_invariant();
    }

    NotNull(const NotNull&) = default;
    NotNull& operator=(const NotNull&) = default;
    ~NotNull() = default;

    const T& get() const noexcept { return m_value; }
    const T& operator->() const noexcept { return m_value; }
    decltype(auto) operator*() const { return *m_value; }

    void ensure_invariant() const
    {
        if (m_value == nullptr) {
            BOOST_THROW_EXCEPTION(AddStack(std::logic_error("NotNull can not initialized by null")));
        }
    }

private:
    T m_value;
};

} // namespace Pellix
