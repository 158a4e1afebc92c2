// Device identity strings, from devices whose properties are fuzzed as text. Input lines: the device
// properties as a structure (empty: none), the device class, the display name and, when there is a
// fourth line, the internal name of a provider that has one. Any field may hold any type and any
// bytes. The facts read from the device must be what it carries; its uniqueID must not depend on the
// numbers the system hands out per connection (object.id, object.serial) nor on the order of the
// properties, and may depend on the device node only when nothing more stable is there.

#include "FuzzSupport.h"
#include "GstFuzzSupport.h"

#include "gstreamer/DeviceIdentity.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using KorosFuzz::Finding;
using KorosPlatform::DeviceIdentity;
using KorosPlatform::GstHandle;

// GstDevice is abstract, so a concrete type is needed before g_object_new can make one. The parent
// comes first because GObject casts the same pointer between the two types.
struct FuzzDevice {
    GstDevice parent;
};

struct FuzzDeviceClass {
    GstDeviceClass parentClass;
};

// A device of a provider with an "internal-name" property (as PulseAudio's devices have).
struct NamedFuzzDevice {
    GstDevice parent;
    // Owned by the device: the setter frees the old string before storing a copy, and
    // FinalizeNamed frees the last one. Null until the property is set.
    gchar* internalName;
};

struct NamedFuzzDeviceClass {
    GstDeviceClass parentClass;
};

GType fuzz_device_get_type();
GType named_fuzz_device_get_type();

// Besides the get_type function, the macro declares the class_init and init functions defined
// below and a parent_class pointer. FinalizeNamed needs that pointer to reach GstDevice's own
// finalize.
G_DEFINE_TYPE(FuzzDevice, fuzz_device, GST_TYPE_DEVICE)
G_DEFINE_TYPE(NamedFuzzDevice, named_fuzz_device, GST_TYPE_DEVICE)

void fuzz_device_class_init(FuzzDeviceClass* /*klass*/) {}
void fuzz_device_init(FuzzDevice* /*self*/) {}

// GObject reserves property ID 0, so numbering starts at 1.
enum { InternalNameProperty = 1 };

void SetInternalName(GObject* object, guint id, const GValue* value, GParamSpec* property)
{
    auto* self = reinterpret_cast<NamedFuzzDevice*>(object);
    if (id != InternalNameProperty) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property);
        return;
    }
    // The old string goes first, so setting the property again does not leak it. Duplicating a
    // null string gives null, which clears the name.
    g_free(self->internalName);
    self->internalName = g_value_dup_string(value);
}

void GetInternalName(GObject* object, guint id, GValue* value, GParamSpec* property)
{
    if (id != InternalNameProperty) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property);
        return;
    }
    g_value_set_string(value, reinterpret_cast<NamedFuzzDevice*>(object)->internalName);
}

void FinalizeNamed(GObject* object)
{
    g_free(reinterpret_cast<NamedFuzzDevice*>(object)->internalName);
    // Chaining up comes last and must not be dropped: GstDevice releases its own name, class and
    // properties there, and the instance is gone afterwards.
    G_OBJECT_CLASS(named_fuzz_device_parent_class)->finalize(object);
}

void named_fuzz_device_class_init(NamedFuzzDeviceClass* klass)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    // The accessors must be in place before the property is installed, since GObject refuses a
    // readable or writable property whose class lacks the matching accessor.
    objectClass->set_property = SetInternalName;
    objectClass->get_property = GetInternalName;
    objectClass->finalize = FinalizeNamed;
    g_object_class_install_property(
        objectClass, InternalNameProperty,
        g_param_spec_string("internal-name", "Internal name", "The provider's own name of the device", nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

void named_fuzz_device_init(NamedFuzzDevice* self)
{
    self->internalName = nullptr;
}

// Splits off at most four lines and pads to three, so callers may index 0 to 2 without a check. A
// fourth exists only if bytes follow the third newline: "p\nc\nd\n" gives three lines, while
// "p\nc\nd\n\n" gives four, the last one empty.
std::vector<std::string> Lines(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> lines;
    std::size_t offset = 0;
    while (offset < size && lines.size() < 4) {
        std::size_t next = 0;
        lines.push_back(KorosFuzz::FirstLine(data + offset, size - offset, &next));
        offset += next;
    }
    lines.resize(std::max<std::size_t>(lines.size(), 3));
    return lines;
}

// Takes ownership of the properties, so callers pass a fresh structure and never free it. The
// other facts are carried over unchanged, which leaves the properties as the only possible cause
// of a different identity.
std::string IdentityWith(const DeviceIdentity::Facts& facts, GstStructure* properties)
{
    DeviceIdentity::Facts changed;
    changed.properties = GstHandle<GstStructure>::adopt(properties);
    changed.deviceClass = facts.deviceClass;
    changed.displayName = facts.displayName;
    changed.internalName = facts.internalName;
    return DeviceIdentity::uniqueIDFor(changed);
}

GstStructure* CopyOrNew(const GstStructure* properties)
{
    // A device without properties gets an empty structure, so that WithField has something to add
    // a field to.
    return properties ? gst_structure_copy(properties) : gst_structure_new_empty("props");
}

GstStructure* Reversed(const GstStructure* properties)
{
    GstStructure* reversed = gst_structure_copy(properties);
    // Copying and then emptying keeps the structure's name, so only the field order differs from
    // the original.
    gst_structure_remove_all_fields(reversed);
    // Setting a field that is not there yet appends it, so walking from last to first reverses the
    // order. The index is signed because a structure without fields starts it at -1, which skips
    // the loop.
    for (gint field = gst_structure_n_fields(properties) - 1; field >= 0; --field) {
        const gchar* name = gst_structure_nth_field_name(properties, static_cast<guint>(field));
        gst_structure_set_value(reversed, name, gst_structure_get_value(properties, name));
    }
    return reversed;
}

// Returns a new structure the caller owns, with the field set or replaced, or removed when the
// value is null. The original stays untouched, so each check starts from the same properties.
GstStructure* WithField(const GstStructure* properties, const char* field, const GValue* value)
{
    GstStructure* changed = CopyOrNew(properties);
    if (value) {
        gst_structure_set_value(changed, field, value);
    } else {
        gst_structure_remove_field(changed, field);
    }
    return changed;
}

void CheckIdentity(const DeviceIdentity::Facts& facts)
{
    const std::string identity = DeviceIdentity::uniqueIDFor(facts);
    if (identity.empty()) {
        Finding("a device has an empty uniqueID");
    }
    const GstStructure* properties = facts.properties.get();
    if (properties && IdentityWith(facts, Reversed(properties)) != identity) {
        Finding("the uniqueID depends on the order of the device properties");
    }
    GValue number = G_VALUE_INIT;
    g_value_init(&number, G_TYPE_INT);
    for (const char* perConnection : {"object.id", "object.serial"}) {
        // The field is overwritten if the input had one and added if not. Neither its value nor
        // its presence may alter the identity; the removal after this loop covers its absence.
        for (const gint value : {0, 57, -1}) {
            g_value_set_int(&number, value);
            if (IdentityWith(facts, WithField(properties, perConnection, &number)) != identity) {
                Finding("the uniqueID depends on a number handed out per connection");
            }
        }
        if (IdentityWith(facts, WithField(properties, perConnection, nullptr)) != identity) {
            Finding("the uniqueID depends on a number handed out per connection");
        }
    }
    g_value_unset(&number);

    GValue path = G_VALUE_INIT;
    g_value_init(&path, G_TYPE_STRING);
    g_value_set_static_string(&path, "/dev/video0");
    const std::string first = IdentityWith(facts, WithField(properties, "device.path", &path));
    g_value_set_static_string(&path, "/dev/video1");
    const std::string second = IdentityWith(facts, WithField(properties, "device.path", &path));
    g_value_unset(&path);
    // Two nodes giving two identities show that the node is being used. That is accepted only if,
    // without a node, nothing is left but class and display name: class "Video/Source" and name
    // "Cam" must then give "Video/Source:Cam". Any other result means a more stable fact was
    // passed over.
    if (first != second && IdentityWith(facts, WithField(properties, "device.path", nullptr)) !=
                               facts.deviceClass + ":" + facts.displayName) {
        Finding("the uniqueID depends on the device node although something more stable is there");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KorosFuzz::StartGStreamer();
    const std::vector<std::string> lines = Lines(data, size);
    GstHandle<GstStructure> properties;
    // An empty line means a device without properties, while text the parser refuses ends the run,
    // as there is no device to build from it.
    if (!lines[0].empty()) {
        properties = KorosFuzz::ParseStructure(lines[0]);
        if (!properties) {
            return 0;
        }
    }
    // What a GstDevice can carry: C strings.
    const std::string deviceClass = lines[1].c_str();
    // Cutting at the first NUL byte keeps the expected value comparable with what the device
    // reports: "ab\0cd" is expected back as "ab".
    const std::string displayName = lines[2].c_str();
    // An empty fourth line still counts as a name and selects the provider type with the property;
    // only a missing line selects the plain one.
    const std::optional<std::string> internalName =
        lines.size() > 3 ? std::optional<std::string>(lines[3].c_str()) : std::nullopt;

    GstDevice* device = nullptr;
    if (internalName) {
        device = GST_DEVICE(g_object_new(named_fuzz_device_get_type(), "display-name", displayName.c_str(),
                                         "device-class", deviceClass.c_str(), "properties", properties.get(),
                                         "internal-name", internalName->c_str(), nullptr));
    } else {
        device = GST_DEVICE(g_object_new(fuzz_device_get_type(), "display-name", displayName.c_str(), "device-class",
                                         deviceClass.c_str(), "properties", properties.get(), nullptr));
    }
    const GstHandle<GstDevice> held = GstHandle<GstDevice>::adopt(device);
    const DeviceIdentity::Facts facts = DeviceIdentity::factsOf(device);
    // Null must come back as null, and both sides are tested before the comparison because
    // gst_structure_is_equal needs two real structures.
    const bool sameProperties = properties
        ? facts.properties && gst_structure_is_equal(facts.properties.get(), properties.get())
        : !facts.properties;
    // A device without the internal-name property must report an empty name.
    if (!sameProperties || facts.deviceClass != deviceClass || facts.displayName != displayName ||
        facts.internalName != internalName.value_or("")) {
        Finding("the facts read from a device are not what it carries");
    }
    CheckIdentity(facts);
    return 0;
}
