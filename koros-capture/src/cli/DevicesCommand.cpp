/*
 * Loads the back end and writes its device catalog to the given stream as one JSON document or as
 * a table, with a sentence in place of an empty table. The JSON and empty branches write their
 * output before they report source problems, so a reader still gets the document when the exit
 * status is 1.
 */
#include "cli/DevicesCommand.h"

#include "backend/DeviceJson.h"
#include "backend/LoadedBackend.h"
#include "cli/TablePrinter.h"
#include "base/JsonText.h"
#include "base/TextEscape.h"

#include <iostream>

namespace KorosCapture {

int RunDevicesCommand(const CommonOptions& options, std::ostream& out)
{
    const LoadedBackend loaded(options);
    const std::vector<DeviceDescription>& devices = loaded.Catalog().Devices();
    // A source that failed is a failure, not an empty list: said on the error stream, exit 1.
    const std::string& problems = loaded.Catalog().SourceProblems();
    const auto sourceFailed = [&] {
        std::cerr << "koros-capture: the device source reported: " << EscapeForTerminal(problems) << "\n";
        return 1;
    };
    if (options.json) {
        nlohmann::json array = nlohmann::json::array();
        for (const DeviceDescription& device : devices) {
            array.push_back(DeviceJson(device));
        }
        out << DumpJson({{"schemaVersion", JSON_SCHEMA_VERSION}, {"devices", array}});
        return problems.empty() ? 0 : sourceFailed();
    }
    if (devices.empty()) {
        out << "No capture devices.\n";
        return problems.empty() ? 0 : sourceFailed();
    }
    TablePrinter table({"INDEX", "ID", "NAME", "KINDS", "DEFAULT FOR"});
    for (const DeviceDescription& device : devices) {
        // The index is the element's offset in the vector, so the third device shows 2; this needs
        // the loop to bind by reference, since a copy has another address.
        table.AddRow({std::to_string(&device - devices.data()), device.id, device.name, DeviceDescription::KindsText(device.captureType),
                      device.defaultFor != 0 ? DeviceDescription::KindsText(device.defaultFor) : ""});
    }
    out << table.Render();
    return 0;
}

} // namespace KorosCapture
