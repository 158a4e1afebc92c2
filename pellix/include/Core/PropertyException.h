#pragma once

#include <Core/CoreException.h>
#include <Core/Interfaces/PropertyTypes.h>
#include <Pellix/Export.h>

#include <boost/exception/info.hpp>

#include <string>

namespace Pellix::Core {

class PELLIX_API PropertyException : public virtual CoreException {
public:
    struct MethodNameTag;
    struct PropertyTypeTag;
    struct PropertyNameTag;
    struct ChildNameTag;
    using TagMethodName = boost::error_info<MethodNameTag, std::string>;
    using TagPropertyType = boost::error_info<PropertyTypeTag, PropertyTypes>;
    using TagPropertyName = boost::error_info<PropertyNameTag, std::string>;
    // Only a lookup of a missing child records the name it looked for.
    using TagChildName = boost::error_info<ChildNameTag, std::string>;
};

} // namespace Pellix::Core
