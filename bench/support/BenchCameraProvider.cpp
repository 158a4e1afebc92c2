/*
 * Adds a camera to GStreamer that exists only inside this process, and makes it the one that
 * device discovery prefers. registerStatically() registers a plugin whose init function registers
 * the provider type; afterwards the rank of the other providers is lowered. Once started or
 * probed, the provider hands out a device built by MakeCamera(), and that device turns into a
 * videotestsrc element when a pipeline asks it for one. The order matters: the ranks are changed
 * only after the provider's own registration has succeeded.
 */
#include "support/BenchCameraProvider.h"

#include <gst/gst.h>

#include <mutex>
#include <string>

namespace KorosBench {

namespace {

struct KorosBenchCamera {
    // The parent instance has to be the first member, since GObject casts between the two types by
    // address; the same holds for the three structs below.
    GstDevice parent;
};

struct KorosBenchCameraClass {
    GstDeviceClass parentClass;
};

struct KorosBenchCameraProvider {
    GstDeviceProvider parent;
};

struct KorosBenchCameraProviderClass {
    GstDeviceProviderClass parentClass;
};

// The bodies of both functions come from the G_DEFINE_TYPE lines below.
GType koros_bench_camera_get_type();
GType koros_bench_camera_provider_get_type();

// The macro ties each type to functions named after its second argument, with _class_init and
// _init appended, so renaming one of those breaks the build.
G_DEFINE_TYPE(KorosBenchCamera, koros_bench_camera, GST_TYPE_DEVICE)
G_DEFINE_TYPE(KorosBenchCameraProvider, koros_bench_camera_provider, GST_TYPE_DEVICE_PROVIDER)

const char* const CAMERA_CAPS = "video/x-raw, format=(string)BGRA, width=(int)1920, height=(int)1080, "
                                "framerate=(fraction)60/1, pixel-aspect-ratio=(fraction)1/1; "
                                "video/x-raw, format=(string)BGRA, width=(int)3840, height=(int)2160, "
                                "framerate=(fraction)30/1, pixel-aspect-ratio=(fraction)1/1";

// Runs on the thread that builds the capture pipeline.
GstElement* CreateElement(GstDevice*, const gchar* name)
{
    GstElement* source = gst_element_factory_make("videotestsrc", name);
    if (source != nullptr) {
        // Takes the pattern as text and converts it to the property's enum type, which
        // g_object_set would not do with a string.
        gst_util_set_object_arg(G_OBJECT(source), "pattern", BenchCameraProvider::TEST_PATTERN);
        g_object_set(source, "is-live", TRUE, nullptr);
    }
    return source;
}

void koros_bench_camera_class_init(KorosBenchCameraClass* klass)
{
    // Overrides the virtual method that gst_device_create_element() calls.
    GST_DEVICE_CLASS(klass)->create_element = CreateElement;
}

// Nothing to set up per instance, but G_DEFINE_TYPE refers to the function, so it has to exist.
void koros_bench_camera_init(KorosBenchCamera*) {}

GstDevice* MakeCamera()
{
    GstCaps* caps = gst_caps_from_string(CAMERA_CAPS);
    GstStructure* properties = gst_structure_new("koros-bench-camera", "device.api", G_TYPE_STRING, "bench",
                                                 "device.serial", G_TYPE_STRING, "BENCH-0001", nullptr);
    auto* device = static_cast<GstDevice*>(g_object_new(koros_bench_camera_get_type(), "display-name",
                                                        BenchCameraProvider::DISPLAY_NAME, "device-class",
                                                        "Video/Source", "caps", caps, "properties", properties, nullptr));
    // The structure and the caps reference made above belong to this function, so both are given
    // up once the device has been built.
    gst_structure_free(properties);
    gst_caps_unref(caps);
    return device;
}

// Runs on the thread that starts the device monitor.
gboolean StartProvider(GstDeviceProvider* provider)
{
    GstDevice* camera = MakeCamera();
    gst_device_provider_device_add(provider, camera);
    gst_object_unref(camera);
    return TRUE;
}

void StopProvider(GstDeviceProvider*) {}

GList* ProbeProvider(GstDeviceProvider*)
{
    // Probing needs no started provider: it returns a one-element list with a newly made device.
    return g_list_append(nullptr, MakeCamera());
}

void koros_bench_camera_provider_class_init(KorosBenchCameraProviderClass* klass)
{
    auto* providerClass = GST_DEVICE_PROVIDER_CLASS(klass);
    providerClass->start = StartProvider;
    providerClass->stop = StopProvider;
    providerClass->probe = ProbeProvider;
    gst_device_provider_class_set_static_metadata(providerClass, "Koros bench camera", "Source/Video",
                                                  "A live test-pattern camera for benchmarks", "Koros developers");
}

void koros_bench_camera_provider_init(KorosBenchCameraProvider*) {}

gboolean InitPlugin(GstPlugin* plugin)
{
    // A FALSE from here makes the plugin registration fail, and registerStatically() then reports
    // false.
    return gst_device_provider_register(plugin, BenchCameraProvider::FACTORY_NAME, GST_RANK_PRIMARY,
                                        koros_bench_camera_provider_get_type());
}

void HideOtherProviders()
{
    // Rank none is the lowest bound, so the list covers providers of every ordinary rank, this one
    // included.
    GList* factories = gst_device_provider_factory_list_get_device_providers(GST_RANK_NONE);
    for (GList* item = factories; item != nullptr; item = item->next) {
        auto* feature = GST_PLUGIN_FEATURE(item->data);
        if (std::string(gst_plugin_feature_get_name(feature)) != BenchCameraProvider::FACTORY_NAME) {
            gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
        }
    }
    gst_plugin_feature_list_free(factories);
}

} // namespace

bool BenchCameraProvider::registerStatically()
{
    static bool registered = false;
    static std::once_flag once;
    // The result is kept in a static, so later calls return the first outcome and a failed
    // registration is not tried again. Threads that arrive during the first call wait for it to
    // finish.
    std::call_once(once, [] {
        registered = gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "korosbench",
                                                "Koros benchmark devices", InitPlugin, "1.0", "LGPL", "koros",
                                                "koros", "https://koros.invalid/");
        if (registered) {
            HideOtherProviders();
        }
    });
    return registered;
}

} // namespace KorosBench
