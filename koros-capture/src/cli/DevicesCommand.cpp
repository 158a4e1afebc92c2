#include "cli/DevicesCommand.h"

#include "backend/DeviceJson.h"
#include "backend/LoadedBackend.h"
#include "cli/TablePrinter.h"
#include "base/JsonText.h"

namespace KorosCapture {

int RunDevicesCommand(const CommonOptions& options, std::ostream& out)
{
    const LoadedBackend loaded(options);
    const std::vector<DeviceDescription>& devices = loaded.Catalog().Devices();
    if (options.json) {
        nlohmann::json array = nlohmann::json::array();
        for (const DeviceDescription& device : devices) {
            array.push_back(DeviceJson(device));
        }
        out << DumpJson({{"schemaVersion", JSON_SCHEMA_VERSION}, {"devices", array}});
        return 0;
    }
    if (devices.empty()) {
        out << "No capture devices.\n";
        return 0;
    }
    TablePrinter table({"INDEX", "ID", "NAME", "KINDS", "DEFAULT FOR"});
    for (const DeviceDescription& device : devices) {
        table.AddRow({std::to_string(&device - devices.data()), device.id, device.name, DeviceDescription::KindsText(device.captureType),
                      device.defaultFor != 0 ? DeviceDescription::KindsText(device.defaultFor) : ""});
    }
    out << table.Render();
    return 0;
}

} // namespace KorosCapture
