/*
 * Reads a device's properties once into a Facts value, from which the other functions work without
 * touching the device again. The identifier comes from a chain of early returns, so the order of
 * the tests is the rule, and a changed order or prefix changes the identifiers of devices. A
 * missing or empty property counts the same, which lets each test fall through to the next.
 */
#include "DeviceIdentity.h"

namespace KorosPlatform {

namespace {

std::string StringField(const GstStructure* properties, const char* name)
{
    if (!properties) {
        return {};
    }
    const GValue* value = gst_structure_get_value(properties, name);
    if (!value) {
        return {};
    }
    if (G_VALUE_HOLDS_STRING(value)) {
        const char* text = g_value_get_string(value);
        return text ? text : "";
    }
    // Some providers store serials as numbers.
    GstHandle<gchar> text = GstHandle<gchar>::adopt(gst_value_serialize(value));
    // A serial held as the integer 42 comes back as "42"; a value that cannot be serialized counts
    // as missing.
    return text ? text.get() : "";
}

} // namespace

DeviceIdentity::Facts DeviceIdentity::factsOf(GstDevice* device)
{
    Facts facts;
    facts.properties = GstHandle<GstStructure>::adopt(gst_device_get_properties(device));
    GstHandle<gchar> deviceClass = GstHandle<gchar>::adopt(gst_device_get_device_class(device));
    GstHandle<gchar> name = GstHandle<gchar>::adopt(gst_device_get_display_name(device));
    facts.deviceClass = deviceClass ? deviceClass.get() : "";
    facts.displayName = name ? name.get() : "";
    // The property is looked up first because g_object_get warns about a name the class lacks. The
    // type check matters too, since the value is written through a string pointer.
    GParamSpec* internalName = g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name");
    if (internalName && G_PARAM_SPEC_VALUE_TYPE(internalName) == G_TYPE_STRING) {
        GstHandle<gchar> text;
        g_object_get(device, "internal-name", text.out(), nullptr);
        facts.internalName = text ? text.get() : "";
    }
    return facts;
}

std::string DeviceIdentity::uniqueIDFor(const Facts& facts)
{
    const GstStructure* properties = facts.properties.get();
    const std::string api = StringField(properties, "device.api");
    // Before node.name: through pipewire-pulse a Pulse device carries the node's properties too,
    // and must not take the PipeWire device's identifier.
    if (!facts.internalName.empty()) {
        return (api.empty() ? std::string("pulse") : api) + ":" + facts.internalName;
    }
    const std::string nodeName = StringField(properties, "node.name");
    if (!nodeName.empty()) {
        return "pipewire:" + nodeName;
    }
    if (!api.empty()) {
        const std::string busPath = StringField(properties, "device.bus_path");
        const std::string serial = StringField(properties, "device.serial");
        if (!busPath.empty()) {
            // With api "v4l2", bus path "usb-1" and serial "A7" this gives "v4l2:usb-1/A7";
            // without a serial, "v4l2:usb-1".
            return api + ":" + busPath + (serial.empty() ? "" : "/" + serial);
        }
        if (!serial.empty()) {
            return api + ":serial:" + serial;
        }
        const std::string path = StringField(properties, "device.path");
        if (!path.empty()) {
            return api + ":" + path;
        }
    }
    return facts.deviceClass + ":" + facts.displayName;
}

std::string DeviceIdentity::nodeOf(const Facts& facts)
{
    const std::string serial = StringField(facts.properties.get(), "object.serial");
    if (!serial.empty()) {
        // The prefix keeps a serial from comparing equal to a node name with the same text.
        return "serial:" + serial;
    }
    const std::string nodeName = StringField(facts.properties.get(), "node.name");
    return nodeName.empty() ? std::string() : "name:" + nodeName;
}

bool DeviceIdentity::isPulseView(const Facts& facts)
{
    return !facts.internalName.empty();
}

DeviceIdentity::Rank DeviceIdentity::rankOf(const Facts& facts)
{
    const GstStructure* properties = facts.properties.get();
    gboolean isDefault = FALSE;
    // The default test comes first, so a monitor that is also the default source ranks as Default.
    if (properties && gst_structure_get_boolean(properties, "is-default", &isDefault) && isDefault) {
        return Rank::Default;
    }
    return StringField(properties, "device.class") == "monitor" ? Rank::Monitor : Rank::Ordinary;
}

} // namespace KorosPlatform
