#pragma once

#include <Interfaces/Koros.h>
#include <Pellix/Export.h>

#include <string>

namespace Koros {

// One format a capture device can deliver.
class PELLIX_API ICaptureSettings : public virtual IRefCountable {
public:
    virtual std::string GetDisplayName() const = 0;
    virtual int GetSupportedCaptureType() const = 0;
    // A default setting is accepted for any device, listed or not.
    virtual bool IsDefault() const { return false; }
};

} // namespace Koros
