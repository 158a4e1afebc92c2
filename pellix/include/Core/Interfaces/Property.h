#pragma once

#include <Core/Interfaces/PropertyTypes.h>
#include <Core/MethodIsNotApplicable.h>
#include <Core/Ratio.h>
#include <Exception.h>
#include <Pellix/Export.h>

#include <boost/throw_exception.hpp>

#include <concepts>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace Pellix::Core {

// Integers other than long long and bool that convert to long long without loss.
template<class I>
concept PropertyNarrowInteger = std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, long long> &&
                                (std::is_signed_v<I> || sizeof(I) < sizeof(long long));

// One node of a property tree: a name, a type, a value and an ordered list of children. Only a
// PROPERTY_NODE holds children; every other type holds exactly one value.
class PELLIX_API Property {
public:
    using ChildList = std::vector<Property>;

    Property(); // PROPERTY_NONE, unnamed
    explicit Property(const std::string& name); // an empty PROPERTY_NODE
    Property(const std::string& name, long long value);
    Property(const std::string& name, Ratio value);
    Property(const std::string& name, const std::string& value);
    Property(const std::string& name, const char* value); // keeps literals from converting to bool
    Property(const std::string& name, double value);
    Property(const std::string& name, bool value);
    template<PropertyNarrowInteger I>
    Property(const std::string& name, I value)
        : Property(name, static_cast<long long>(value))
    {
    }

    Property(const Property&) = default;
    Property(Property&&) noexcept = default;
    Property& operator=(const Property&) = default;
    Property& operator=(Property&&) noexcept = default;
    ~Property() = default;

    // Value assignment keeps the name and may change the value type; a PROPERTY_NODE refuses it so that
    // its children are never dropped silently.
    Property& operator=(long long value);
    Property& operator=(Ratio value);
    Property& operator=(const std::string& value);
    Property& operator=(const char* value);
    Property& operator=(double value);
    Property& operator=(bool value);
    template<PropertyNarrowInteger I>
    Property& operator=(I value)
    {
        return *this = static_cast<long long>(value);
    }

    bool operator==(const Property&) const = default;

    const std::string& GetName() const noexcept { return m_name; }
    PropertyTypes GetType() const noexcept { return m_type; }

    // Each getter refuses a node of another type with MethodIsNotApplicable.
    std::int64_t GetInt64() const;
    Ratio GetRatio() const;
    double GetDouble() const;
    const std::string& GetString() const;
    bool GetBool() const;

    // The child of that name (the first, if several); refuses a node that is not a PROPERTY_NODE and a
    // missing child.
    const Property& operator[](const std::string& name) const;
    Property& operator[](const std::string& name);

    // The first child of that name, or Children().end(); never refuses.
    ChildList::iterator FindChild(const std::string& name);
    ChildList::const_iterator FindChild(const std::string& name) const;

    // Empty for a value node; adding to it there is the caller's error (use the helpers instead).
    const ChildList& Children() const noexcept { return m_children; }
    ChildList& Children() noexcept { return m_children; }

    // Replaces the value of the child of that name, or appends a new child when there is none.
    template<class T>
    Property& SetChildT(const std::string& name, const T& value)
    {
        if (m_type != PROPERTY_NODE) {
            BOOST_THROW_EXCEPTION(MakeNotApplicable("SetChildT"));
        }
        const ChildList::iterator child = FindChild(name);
        if (child == m_children.end()) {
            return CreateChildT<T>(name, value);
        }
        *child = value;
        return *child;
    }

    // Always appends, even when a child of that name exists.
    template<class T>
    Property& CreateChildT(const std::string& name, const T& value)
    {
        if (m_type != PROPERTY_NODE) {
            BOOST_THROW_EXCEPTION(MakeNotApplicable("CreateChildT"));
        }
        const Property child(name, value);
        m_children.push_back(child);
        return m_children.back();
    }

private:
    using Value = std::variant<std::monostate, long long, double, std::string, Ratio, bool>;

    Property(const std::string& name, PropertyTypes type, Value value);

    // The refusal of `method` on this node: its name, its type, the method, the missing child if any,
    // then the call stack.
    MethodIsNotApplicable MakeNotApplicable(const char* method, const std::string* childName = nullptr) const;
    void assignValue(PropertyTypes type, Value value);

    std::string m_name;
    PropertyTypes m_type = PROPERTY_NONE;
    Value m_value;
    ChildList m_children;
};

} // namespace Pellix::Core
