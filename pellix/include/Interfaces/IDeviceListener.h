#pragma once

#include <Interfaces/Koros.h>
#include <Pellix/Export.h>

namespace Koros {

// Handed to the device-monitor factory; a back end need not use it.
class PELLIX_API IDeviceListener : public virtual IRefCountable {
};

} // namespace Koros
