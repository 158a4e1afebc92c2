/*
 * Implements a GStreamer device provider inside the test program, with a virtual camera,
 * microphone and capture card. It is registered as a static plug-in, and the other providers can
 * be ranked down so that device monitors ignore them. makeDevice turns a TestDeviceSetup into a
 * GstDevice that carries its kind and frame limit; CreateElement reads them later, when a pipeline
 * is built, to choose a well-behaved or a deliberately failing source. Starting the provider
 * announces the initial devices, and add and remove imitate plugging and unplugging on that same
 * provider.
 */
#include "TestDeviceProvider.h"

#include <gtest/gtest.h>

#include <mutex>

using KorosPlatform::GstHandle;

namespace KorosGstTest {

namespace {

// Instance structure of the device type. GObject requires the parent to come first, which is also
// what makes the casts between GstDevice and this type valid.
struct KorosTestDevice {
    GstDevice parent;
    // A TestDeviceSetup::Kind stored as an int; CreateElement casts it back.
    int kind;
    // Number of frames before the Finite, Stalling and Breaking kinds end, go silent or fail; the
    // other kinds ignore it.
    int frameLimit;
};

struct KorosTestDeviceClass {
    GstDeviceClass parentClass;
};

// Needs no fields of its own, because the base class keeps the list of devices.
struct KorosTestProvider {
    GstDeviceProvider parent;
};

struct KorosTestProviderClass {
    GstDeviceProviderClass parentClass;
};

GType koros_test_device_get_type();
GType koros_test_provider_get_type();

// Defines the get_type functions and ties each type to the class_init and init functions with its
// prefix, which are defined further down and must keep those names.
G_DEFINE_TYPE(KorosTestDevice, koros_test_device, GST_TYPE_DEVICE)
G_DEFINE_TYPE(KorosTestProvider, koros_test_provider, GST_TYPE_DEVICE_PROVIDER)

GstElement* MakeLive(const char* factory, const gchar* name)
{
    // Null when the element is not installed, which MakeLive passes on to its caller.
    GstElement* element = gst_element_factory_make(factory, name);
    if (element) {
        // A live source produces its frames in step with the clock, as a camera does; otherwise it
        // would run as fast as the pipeline accepts them.
        g_object_set(element, "is-live", TRUE, nullptr);
    }
    return element;
}

// Wraps a raw source and an encoder in a bin, which looks like one source element with JPEG
// output. captureElements does not list jpegenc, so a test that uses this kind has to check for it
// separately.
GstElement* MakeJpegCamera(const gchar* name)
{
    GstElement* bin = gst_bin_new(name);
    GstElement* source = MakeLive("videotestsrc", nullptr);
    GstElement* encoder = gst_element_factory_make("jpegenc", nullptr);
    // The bin takes ownership of both elements. Adding comes before linking because elements need
    // a common parent to be linked.
    gst_bin_add_many(GST_BIN(bin), source, encoder, nullptr);
    gst_element_link(source, encoder);
    GstHandle<GstPad> pad = GstHandle<GstPad>::adopt(gst_element_get_static_pad(encoder, "src"));
    // Exposes the encoder's output on the bin under the usual pad name; without it nothing outside
    // the bin could link to it.
    gst_element_add_pad(bin, gst_ghost_pad_new("src", pad.get()));
    return bin;
}

// Two independent sources in one bin, with one output pad per medium. The pads are named "video"
// and "audio", so code that looks for "src" finds none here.
GstElement* MakeCaptureCard(const gchar* name)
{
    GstElement* bin = gst_bin_new(name);
    GstElement* video = MakeLive("videotestsrc", nullptr);
    GstElement* audio = MakeLive("audiotestsrc", nullptr);
    gst_bin_add_many(GST_BIN(bin), video, audio, nullptr);
    GstHandle<GstPad> videoPad = GstHandle<GstPad>::adopt(gst_element_get_static_pad(video, "src"));
    GstHandle<GstPad> audioPad = GstHandle<GstPad>::adopt(gst_element_get_static_pad(audio, "src"));
    gst_element_add_pad(bin, gst_ghost_pad_new("video", videoPad.get()));
    gst_element_add_pad(bin, gst_ghost_pad_new("audio", audioPad.get()));
    return bin;
}

// Runs on the streaming thread: frames past the limit (videotestsrc numbers them in the buffer
// offset) are dropped, as from a source whose server died.
GstPadProbeReturn DropPastLimit(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer limit)
{
    const guint64 frame = GST_BUFFER_OFFSET(GST_PAD_PROBE_INFO_BUFFER(info));
    // Frame numbers start at 0: with a limit of 3, frames 0, 1 and 2 pass and everything from 3 on
    // is dropped. Neither an error nor an end of stream follows, so the stream just goes silent.
    return frame < static_cast<guint64>(GPOINTER_TO_INT(limit)) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

// Runs on the streaming thread: the frame at the limit fails, as a driver error would.
GstPadProbeReturn BreakAtLimit(GstPad* pad, GstPadProbeInfo* info, gpointer limit)
{
    const GstPadProbeReturn verdict = DropPastLimit(pad, info, limit);
    // Tests for equality so that the error is posted for one frame. With a limit of 3, frame 3 is
    // dropped and reported, and later frames are dropped silently.
    if (GST_BUFFER_OFFSET(GST_PAD_PROBE_INFO_BUFFER(info)) == static_cast<guint64>(GPOINTER_TO_INT(limit))) {
        GST_ELEMENT_ERROR(GST_PAD_PARENT(pad), RESOURCE, READ, ("The camera broke"), (nullptr));
    }
    return verdict;
}

GstElement* MakeWithProbe(const gchar* name, GstPadProbeCallback probe, int frameLimit)
{
    GstElement* element = MakeLive("videotestsrc", name);
    GstHandle<GstPad> pad = GstHandle<GstPad>::adopt(gst_element_get_static_pad(element, "src"));
    // The limit travels inside the user data pointer itself, so there is nothing to free and no
    // destroy callback. The probe belongs to the pad and stays after the local reference is gone.
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, probe, GINT_TO_POINTER(frameLimit), nullptr);
    return element;
}

// Runs on the thread that builds the capture pipeline.
GstElement* CreateElement(GstDevice* device, const gchar* name)
{
    // Valid because this function is installed on the test device class alone.
    auto* self = reinterpret_cast<KorosTestDevice*>(device);
    switch (static_cast<TestDeviceSetup::Kind>(self->kind)) {
    case TestDeviceSetup::Kind::Camera:
        return MakeLive("videotestsrc", name);
    case TestDeviceSetup::Kind::Microphone:
        return MakeLive("audiotestsrc", name);
    case TestDeviceSetup::Kind::CaptureCard:
        return MakeCaptureCard(name);
    case TestDeviceSetup::Kind::Mismatched:
        // ClassOf announces this kind as a video source, but the element delivers audio, so the
        // mismatch comes to light when the pipeline is built or run.
        return MakeLive("audiotestsrc", name);
    case TestDeviceSetup::Kind::Finite: {
        GstElement* element = MakeLive("videotestsrc", name);
        // The source sends an end of stream after this many buffers, unlike Stalling, which goes
        // silent without one.
        g_object_set(element, "num-buffers", self->frameLimit, nullptr);
        return element;
    }
    case TestDeviceSetup::Kind::NoElement:
        // Null tells the caller that the device has no element; the device itself can still be
        // listed.
        return nullptr;
    case TestDeviceSetup::Kind::JpegCamera:
        return MakeJpegCamera(name);
    case TestDeviceSetup::Kind::Stalling:
        return MakeWithProbe(name, &DropPastLimit, self->frameLimit);
    case TestDeviceSetup::Kind::Breaking:
        return MakeWithProbe(name, &BreakAtLimit, self->frameLimit);
    }
    // Reached when the stored number matches none of the cases.
    return nullptr;
}

void koros_test_device_class_init(KorosTestDeviceClass* klass)
{
    GST_DEVICE_CLASS(klass)->create_element = CreateElement;
}

void koros_test_device_init(KorosTestDevice* self)
{
    // Runs inside g_object_new, before makeDevice stores the real values.
    self->kind = 0;
    self->frameLimit = 0;
}

// Runs on the thread that starts the device monitor.
gboolean StartProvider(GstDeviceProvider* provider)
{
    for (const TestDeviceSetup& setup : TestDeviceProvider::initialDevices()) {
        // The same call that add() uses, so the initial devices take the path of a hot-plugged
        // one. A restart creates new device objects.
        gst_device_provider_device_add(provider, TestDeviceProvider::makeDevice(setup).get());
    }
    return TRUE;
}

// StartProvider opens nothing and starts no thread, so there is nothing to undo.
void StopProvider(GstDeviceProvider*) {}

// Serves callers that list the devices without starting the provider. It makes new objects each
// time, so a device obtained this way is not one that remove() could take away from a running
// provider.
GList* ProbeProvider(GstDeviceProvider*)
{
    GList* devices = nullptr;
    for (const TestDeviceSetup& setup : TestDeviceProvider::initialDevices()) {
        // release() hands the reference to the list, whose receiver must free both. Appending
        // keeps the order of initialDevices.
        devices = g_list_append(devices, TestDeviceProvider::makeDevice(setup).release());
    }
    return devices;
}

void koros_test_provider_class_init(KorosTestProviderClass* klass)
{
    auto* providerClass = GST_DEVICE_PROVIDER_CLASS(klass);
    providerClass->start = StartProvider;
    providerClass->stop = StopProvider;
    providerClass->probe = ProbeProvider;
    // The static variant keeps the pointers without copying, so these must stay string literals or
    // live as long.
    gst_device_provider_class_set_static_metadata(providerClass, "Koros test devices", "Source/Audio/Video",
                                                  "A virtual camera, microphone and capture card for tests",
                                                  "Koros developers");
}

void koros_test_provider_init(KorosTestProvider*) {}

gboolean InitPlugin(GstPlugin* plugin)
{
    // The rank must be above GST_RANK_NONE for device monitors to use the provider. The name is
    // the key by which provider() finds it again.
    return gst_device_provider_register(plugin, TestDeviceProvider::FactoryName, GST_RANK_PRIMARY,
                                        koros_test_provider_get_type());
}

const char* ClassOf(TestDeviceSetup::Kind kind)
{
    switch (kind) {
    case TestDeviceSetup::Kind::Microphone:
        return "Audio/Source";
    case TestDeviceSetup::Kind::CaptureCard:
        return "Audio/Video/Source";
    // Covers the camera kinds, including those that fail on purpose, so that they are listed as
    // video devices.
    default:
        return "Video/Source";
    }
}

} // namespace

// The bus path and serial decide the unique ID, so a second camera needs other values. Either may
// be empty and is then left out of the properties.
TestDeviceSetup TestDeviceSetup::camera(const std::string& busPath, const std::string& serial)
{
    TestDeviceSetup setup;
    setup.kind = Kind::Camera;
    setup.displayName = "Koros Test Camera";
    setup.caps = cameraCaps();
    setup.busPath = busPath;
    setup.serial = serial;
    return setup;
}

TestDeviceSetup TestDeviceSetup::microphone()
{
    TestDeviceSetup setup;
    setup.kind = Kind::Microphone;
    setup.displayName = "Koros Test Microphone";
    setup.caps = microphoneCaps();
    setup.busPath = "usb-0:2";
    setup.serial = "MIC-0001";
    return setup;
}

TestDeviceSetup TestDeviceSetup::captureCard()
{
    TestDeviceSetup setup;
    setup.kind = Kind::CaptureCard;
    setup.displayName = "Koros Test Capture Card";
    // One structure per medium in a single string. The device's formats follow this order, video
    // first.
    setup.caps = "video/x-raw, format=(string)UYVY, width=(int)1280, height=(int)720, framerate=(fraction)60/1; "
                "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, channels=(int)2";
    setup.busPath = "pci-0000:03:00.0";
    return setup;
}

std::string TestDeviceSetup::cameraCaps()
{
    // Mixes the forms in which caps state a value: fixed sizes, a list of frame rates, an absent
    // pixel aspect ratio and ranges. The three fixed sizes and eight common sizes from the NV12
    // range make the eleven formats that the device source test expects; a change here changes
    // that number.
    return "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, framerate=(fraction){ 30/1, 15/1 }, "
           "pixel-aspect-ratio=(fraction)1/1; "
           "video/x-raw, format=(string)YUY2, width=(int)1280, height=(int)720, framerate=(fraction)30000/1001; "
           "video/x-raw, format=(string)UYVY, width=(int)720, height=(int)576, framerate=(fraction)25/1, "
           "pixel-aspect-ratio=(fraction)12/11; "
           "video/x-raw, format=(string)NV12, width=(int)[ 160, 1920 ], height=(int)[ 120, 1080 ], "
           "framerate=(fraction)[ 5/1, 60/1 ]";
}

std::string TestDeviceSetup::microphoneCaps()
{
    // The first structure is fully fixed; the second leaves rate and channels open, so reading the
    // formats has to pick values from a range.
    return "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, channels=(int)2; "
           "audio/x-raw, format=(string)F32LE, layout=(string)interleaved, rate=(int)[ 8000, 96000 ], "
           "channels=(int)[ 1, 2 ]";
}

void TestDeviceProvider::registerStatically()
{
    static std::once_flag once;
    // Makes repeated calls harmless. A failed registration uses up the flag too, so it is reported
    // once and not tried again. GStreamer must be initialized first.
    std::call_once(once, [] {
        const gboolean registered =
            gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "korostest", "Koros test devices",
                                       InitPlugin, "1.0", "LGPL", "koros", "koros", "https://koros.invalid/");
        if (!registered) {
            ADD_FAILURE() << "the test device provider could not be registered";
        }
    });
}

void TestDeviceProvider::hideOtherProviders()
{
    // The lowest rank as the minimum returns the providers of any rank.
    GList* factories = gst_device_provider_factory_list_get_device_providers(GST_RANK_NONE);
    for (GList* item = factories; item; item = item->next) {
        auto* feature = GST_PLUGIN_FEATURE(item->data);
        if (std::string(gst_plugin_feature_get_name(feature)) != FactoryName) {
            // A provider without a rank stays registered, but device monitors pass over it. This
            // affects monitors set up afterwards, so call it before the device source starts one.
            gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
        }
    }
    // Frees the list together with the references it holds on the factories.
    gst_plugin_feature_list_free(factories);
}

std::vector<TestDeviceSetup> TestDeviceProvider::initialDevices()
{
    // The order is the order of arrival. The device source tests count on exactly these three.
    return {TestDeviceSetup::camera(), TestDeviceSetup::microphone(), TestDeviceSetup::captureCard()};
}

// Returns the first name that has no factory, or an empty string when all are installed, so tests
// can skip with a useful message.
std::string TestDeviceProvider::missingElement(const std::vector<const char*>& factoryNames)
{
    for (const char* name : factoryNames) {
        GstHandle<GstElementFactory> factory = GstHandle<GstElementFactory>::adopt(gst_element_factory_find(name));
        if (!factory) {
            return name;
        }
    }
    return {};
}

// The elements that the capture tests require before they run: the two sources and those needed to
// convert and collect their output.
std::vector<const char*> TestDeviceProvider::captureElements()
{
    return {"videotestsrc", "audiotestsrc", "capsfilter", "videoconvert", "audioconvert", "appsink"};
}

GstHandle<GstDevice> TestDeviceProvider::makeDevice(const TestDeviceSetup& setup)
{
    GstStructure* properties = gst_structure_new_empty("koros-test-device");
    // The first pair spells out its type because the element type of the list is deduced from it.
    for (const auto& [key, value] : {std::pair<const char*, std::string>{"device.api", setup.api},
                                     {"device.bus_path", setup.busPath},
                                     {"device.serial", setup.serial}}) {
        // An empty value is left out altogether, so the device lacks the property instead of
        // having an empty one.
        if (!value.empty()) {
            gst_structure_set(properties, key, G_TYPE_STRING, value.c_str(), nullptr);
        }
    }
    GstHandle<GstCaps> caps = GstHandle<GstCaps>::adopt(gst_caps_from_string(setup.caps.c_str()));
    auto* device = static_cast<KorosTestDevice*>(g_object_new(koros_test_device_get_type(), "display-name",
                                                              setup.displayName.c_str(), "device-class",
                                                              ClassOf(setup.kind), "caps", caps.get(), "properties",
                                                              properties, nullptr));
    // The device made its own copy of the structure, so the original is still owned here.
    gst_structure_free(properties);
    // These two are plain fields, not GObject properties, so they are set after construction. This
    // has to happen before the device is handed to a provider, where another thread may ask for
    // its element.
    device->kind = static_cast<int>(setup.kind);
    device->frameLimit = setup.frameLimit;
    return GstHandle<GstDevice>::adopt(GST_DEVICE(device));
}

GstHandle<GstDeviceProvider> TestDeviceProvider::provider()
{
    // The factory hands out one shared provider, so add and remove act on the same instance that a
    // running monitor watches. The lookup fails before registerStatically.
    return GstHandle<GstDeviceProvider>::adopt(gst_device_provider_factory_get_by_name(FactoryName));
}

void TestDeviceProvider::add(GstDevice* device)
{
    gst_device_provider_device_add(provider().get(), device);
}

void TestDeviceProvider::remove(GstDevice* device)
{
    // The provider looks for this very object; another GstDevice with equal properties does not
    // match.
    gst_device_provider_device_remove(provider().get(), device);
}

GstHandle<GstDevice> TestDeviceProvider::find(const std::string& displayName)
{
    GstHandle<GstDevice> found;
    // A started provider returns its current devices. One that is not started is probed and
    // returns new objects.
    GList* devices = gst_device_provider_get_devices(provider().get());
    for (GList* item = devices; item; item = item->next) {
        GstHandle<gchar> name = GstHandle<gchar>::adopt(gst_device_get_display_name(GST_DEVICE(item->data)));
        // Keeps the first match. The loop runs on to the end so that the list is freed in one
        // place.
        if (!found && name && displayName == name.get()) {
            // Takes a reference of its own, because the one held by the list is dropped below.
            found = GstHandle<GstDevice>::retained(GST_DEVICE(item->data));
        }
    }
    g_list_free_full(devices, gst_object_unref);
    return found;
}

} // namespace KorosGstTest
