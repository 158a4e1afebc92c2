#pragma once

#include <Interfaces/ICaptureSettings.h>
#include <Interfaces/Koros.h>
#include <Pellix/Export.h>

#include <string>
#include <vector>

namespace Koros {

class PELLIX_API ICaptureDevice : public virtual IRefCountable {
public:
    virtual std::string GetDisplayName() const = 0;
    virtual std::string GetID() const = 0;
    virtual int GetSupportedCaptureType() const = 0;
    // The settings whose capture type shares a bit with `captureType`.
    virtual std::vector<SP<ICaptureSettings>> GetAvailableSettings(int captureType) const = 0;
    virtual std::string GetImplName() const = 0;
    virtual int GetPriority() const { return 0; }

    // Devices are the same device when their identifiers are byte for byte equal.
    bool operator==(const ICaptureDevice& other) const { return GetID() == other.GetID(); }
};

} // namespace Koros
