/*
 * Looks up one device in the loaded back end's catalog and writes its settings to the given
 * stream, as JSON or as a heading with a table. The device is a reference into the catalog, so the
 * loaded back end has to live until the output is written.
 */
#include "cli/SettingsCommand.h"

#include "backend/DeviceJson.h"
#include "backend/LoadedBackend.h"
#include "cli/TablePrinter.h"
#include "base/TextEscape.h"
#include "base/JsonText.h"

namespace KorosCapture {

int RunSettingsCommand(const CommonOptions& options, const std::string& deviceId, std::ostream& out)
{
    const LoadedBackend loaded(options);
    const DeviceDescription& device = loaded.Catalog().Require(deviceId);
    if (options.json) {
        nlohmann::json json = {{"schemaVersion", JSON_SCHEMA_VERSION}};
        // Merges the device's members into the same object, beside schemaVersion, instead of
        // nesting them.
        json.update(DeviceJson(device));
        out << DumpJson(json);
        return 0;
    }
    out << EscapeForTerminal(device.name) << " (" << EscapeForTerminal(device.id) << "), "
        << DeviceDescription::KindsText(device.captureType) << "\n";
    if (device.settings.empty()) {
        out << "No settings.\n";
        return 0;
    }
    TablePrinter table({"INDEX", "NAME", "TYPE", "FORMAT"});
    // A setting that is neither video nor audio still gets its row, with an empty format.
    for (const SettingDescription& setting : device.settings) {
        std::string format;
        if (setting.IsVideo()) {
            // The separator goes in front of each rate but the first, so rates of 15 and 30 end up
            // as "fps 15, 30".
            for (const FrameRate& rate : setting.frameRates) {
                format += (format.empty() ? "" : ", ") + DescribeFrameRate(rate);
            }
            format = setting.frameRates.empty() ? "no frame rates" : "fps " + format;
        } else if (setting.IsAudio()) {
            format = std::to_string(setting.sampleRate) + " Hz, " +
                     (setting.channelsWithoutLayout > 0
                          ? std::to_string(setting.channelsWithoutLayout) + " channels, no layout"
                          : std::to_string(setting.channels) + (setting.channels == 1 ? " channel" : " channels"));
        }
        table.AddRow({std::to_string(setting.index), setting.name, DeviceDescription::KindsText(setting.captureType),
                      format});
    }
    out << table.Render();
    return 0;
}

} // namespace KorosCapture
