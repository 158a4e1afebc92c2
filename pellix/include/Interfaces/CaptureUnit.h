#pragma once

#include <Exception.h>
#include <Interfaces/CaptureType.h>
#include <Interfaces/ICaptureDevice.h>
#include <Interfaces/ICaptureSettings.h>
#include <Interfaces/Koros.h>

#include <boost/throw_exception.hpp>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Koros {

// A device paired with one of its settings. Complete when both are present, empty when neither is.
template<class CaptureDevice, class CaptureSettings>
struct CaptureUnit {
    using DeviceType = CaptureDevice;
    using SettingsType = CaptureSettings;

    SP<CaptureDevice> device;
    SP<CaptureSettings> settings;

    CaptureUnit() = default;

    // A pair with both handles must be a device and a setting it lists (or a default setting); raises
    // std::logic_error "Incompatible device and settings" otherwise.
    CaptureUnit(const SP<CaptureDevice>& unitDevice, const SP<CaptureSettings>& unitSettings)
        : device(unitDevice)
        , settings(unitSettings)
    {
        if (!this->device || !this->settings) {
            return;
        }
        const std::vector<SP<ICaptureSettings>> available =
            this->device->GetAvailableSettings(this->settings->GetSupportedCaptureType());
        if (this->settings->IsDefault()) {
            return;
        }
        const ICaptureSettings* const wanted = this->settings.get();
        const bool listed = std::any_of(available.begin(), available.end(),
                                        [wanted](const SP<ICaptureSettings>& offered) { return offered.get() == wanted; });
        if (!listed) {
            BOOST_THROW_EXCEPTION(Pellix::AddStack(std::logic_error("Incompatible device and settings")));
        }
    }

    bool IsComplete() const noexcept { return device && settings; }
};

// Picks the first candidate whose device and settings are, dynamically, the unit's own types and whose
// device shares a bit with `type`; an empty unit when none qualifies.
template<class Unit>
struct Find {
    Unit operator()(const std::vector<CaptureUnit<ICaptureDevice, ICaptureSettings>>& units,
                    CaptureType::Values type) const
    {
        using Device = typename Unit::DeviceType;
        using Settings = typename Unit::SettingsType;
        for (const auto& unit : units) {
            if (!unit.device || !unit.settings) {
                continue;
            }
            if ((type & unit.device->GetSupportedCaptureType()) == 0) {
                continue;
            }
            Device* const device = dynamic_cast<Device*>(unit.device.get());
            if (device == nullptr) {
                continue;
            }
            Settings* const settings = dynamic_cast<Settings*>(unit.settings.get());
            if (settings == nullptr) {
                continue;
            }
            return Unit(SP<Device>(device), SP<Settings>(settings));
        }
        return Unit();
    }
};

} // namespace Koros
