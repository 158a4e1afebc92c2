#pragma once

#include <Interfaces/Koros.h>

namespace Koros {

// Handed to the device-monitor factory; a back end need not use it.
class IDeviceListener : public virtual IRefCountable {
};

} // namespace Koros
