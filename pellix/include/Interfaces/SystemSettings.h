#pragma once

#include <Core/Interfaces/Property.h>
#include <Interfaces/Koros.h>
#include <Pellix/Export.h>

#include <string>

namespace Koros {

// Session-wide settings: an empty PROPERTY_NODE named NAME unless a back end fills it.
class PELLIX_API SystemSettings : public Core::Property {
public:
    static inline const std::string NAME = "SystemSettings";

    SystemSettings()
        : Core::Property(NAME)
    {
    }
};

} // namespace Koros
