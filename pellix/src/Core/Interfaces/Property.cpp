/*
 * Implements a named tree node that is either a container of children or a leaf holding one typed
 * value. The type tag and the variant change together, through the common constructor and
 * assignValue(), and each getter checks the tag before it reads the variant. Nothing is converted
 * between types: a mismatch raises MethodIsNotApplicable, built by MakeNotApplicable() with the
 * property's name and type. Children are found by name through FindChild(), which reports absence
 * with the end iterator, whereas operator[] throws.
 */
#include <Core/Interfaces/Property.h>

#include <algorithm>
#include <utility>

namespace Pellix::Core {

Property::Property() = default;

Property::Property(const std::string& name)
    : Property(name, PROPERTY_NODE, std::monostate())
{
}

Property::Property(const std::string& name, long long value)
    : Property(name, PROPERTY_INT64, value)
{
}

Property::Property(const std::string& name, Ratio value)
    : Property(name, PROPERTY_RATIO, value)
{
}

Property::Property(const std::string& name, const std::string& value)
    : Property(name, PROPERTY_STRING, value)
{
}

// Without this overload a string literal would pick the bool constructor, since pointer to bool is
// a built-in conversion and beats the one to std::string. The pointer must not be null.
Property::Property(const std::string& name, const char* value)
    : Property(name, std::string(value))
{
}

Property::Property(const std::string& name, double value)
    : Property(name, PROPERTY_DOUBLE, value)
{
}

Property::Property(const std::string& name, bool value)
    : Property(name, PROPERTY_BOOL, value)
{
}

// The other value constructors end here. The caller must pass a tag that matches the alternative
// held in `value`, because the getters trust the tag when they call std::get.
Property::Property(const std::string& name, PropertyTypes type, Value value)
    : m_name(name)
    , m_type(type)
    , m_value(std::move(value))
{
}

Property& Property::operator=(long long value)
{
    assignValue(PROPERTY_INT64, value);
    return *this;
}

Property& Property::operator=(Ratio value)
{
    assignValue(PROPERTY_RATIO, value);
    return *this;
}

Property& Property::operator=(const std::string& value)
{
    assignValue(PROPERTY_STRING, value);
    return *this;
}

// Keeps literals away from the bool overload, as the matching constructor does.
Property& Property::operator=(const char* value)
{
    return *this = std::string(value);
}

Property& Property::operator=(double value)
{
    assignValue(PROPERTY_DOUBLE, value);
    return *this;
}

Property& Property::operator=(bool value)
{
    assignValue(PROPERTY_BOOL, value);
    return *this;
}

// A leaf may change its type by assignment: an int64 property given 2.5 becomes a double one, and
// GetInt64() throws from then on. A container refuses, as it would otherwise hold children and a
// value at once.
void Property::assignValue(PropertyTypes type, Value value)
{
    if (m_type == PROPERTY_NODE) {
        BOOST_THROW_EXCEPTION(MakeNotApplicable("operator="));
    }
    m_value = std::move(value);
    m_type = type;
}

std::int64_t Property::GetInt64() const
{
    if (m_type != PROPERTY_INT64) {
        BOOST_THROW_EXCEPTION(MakeNotApplicable("GetInt64"));
    }
    return std::get<long long>(m_value);
}

Ratio Property::GetRatio() const
{
    if (m_type != PROPERTY_RATIO) {
        BOOST_THROW_EXCEPTION(MakeNotApplicable("GetRatio"));
    }
    return std::get<Ratio>(m_value);
}

double Property::GetDouble() const
{
    if (m_type != PROPERTY_DOUBLE) {
        BOOST_THROW_EXCEPTION(MakeNotApplicable("GetDouble"));
    }
    return std::get<double>(m_value);
}

const std::string& Property::GetString() const
{
    if (m_type != PROPERTY_STRING) {
        BOOST_THROW_EXCEPTION(MakeNotApplicable("GetString"));
    }
    return std::get<std::string>(m_value);
}

bool Property::GetBool() const
{
    if (m_type != PROPERTY_BOOL) {
        BOOST_THROW_EXCEPTION(MakeNotApplicable("GetBool"));
    }
    return std::get<bool>(m_value);
}

const Property& Property::operator[](const std::string& name) const
{
    if (m_type != PROPERTY_NODE) {
        BOOST_THROW_EXCEPTION(MakeNotApplicable("operator[]"));
    }
    const ChildList::const_iterator child = FindChild(name);
    if (child == m_children.end()) {
        // A missing child is an error and is not created, unlike with std::map. Passing the name
        // puts the child looked for into the exception as well.
        BOOST_THROW_EXCEPTION(MakeNotApplicable("operator[]", &name));
    }
    return *child;
}

Property& Property::operator[](const std::string& name)
{
    const Property& child = std::as_const(*this)[name];
    // Casting const away is legal because this overload runs only on a non-const object, whose
    // children are non-const too.
    return const_cast<Property&>(child);
}

Property::ChildList::iterator Property::FindChild(const std::string& name)
{
    // A linear search in which the first match wins, so a later child of the same name is not
    // reachable by name. The node's type is not checked here.
    return std::find_if(m_children.begin(), m_children.end(),
                        [&name](const Property& child) { return child.m_name == name; });
}

Property::ChildList::const_iterator Property::FindChild(const std::string& name) const
{
    return std::find_if(m_children.begin(), m_children.end(),
                        [&name](const Property& child) { return child.m_name == name; });
}

// Returns the exception instead of throwing it, so that BOOST_THROW_EXCEPTION in the caller
// records the location of the failing method.
MethodIsNotApplicable Property::MakeNotApplicable(const char* method, const std::string* childName) const
{
    MethodIsNotApplicable error;
    error << PropertyException::TagPropertyName(m_name) << PropertyException::TagPropertyType(m_type)
          << PropertyException::TagMethodName(method);
    if (childName != nullptr) {
        error << PropertyException::TagChildName(*childName);
    }
    error << CallStackInfo(GetCallStack());
    return error;
}

} // namespace Pellix::Core
