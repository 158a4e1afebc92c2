#pragma once

#include "sources/gstreamer/GStreamerDeviceSource.h"
#include "sources/gstreamer/GstHandle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace KorosGstTest {

// The unique IDs that the platform gives the camera, microphone and capture card of initialDevices().
inline constexpr const char* CameraID = "test:usb-0:1/CAM-0001";
inline constexpr const char* MicrophoneID = "test:usb-0:2/MIC-0001";
inline constexpr const char* CardID = "test:pci-0000:03:00.0";

// The active device source, which the test programs set to the GStreamer one; a test fails and the
// program ends if it is another.
inline KorosPlatform::GStreamerDeviceSource& ActiveSource()
{
    auto* source = dynamic_cast<KorosPlatform::GStreamerDeviceSource*>(&KorosPlatform::DeviceSource::active());
    if (!source) {
        ADD_FAILURE() << "the active device source is not the GStreamer one";
        std::abort();
    }
    return *source;
}

// One device of the test provider, backed by videotestsrc / audiotestsrc.
struct TestDeviceSetup {
    enum class Kind {
        Camera,      // live videotestsrc
        Microphone,  // live audiotestsrc
        CaptureCard, // a bin with both, one ghost pad each ("Audio/Video/Source")
        Mismatched,  // advertises video, makes an audiotestsrc: no pipeline can be built
        Finite,      // live videotestsrc that ends after frameLimit frames
        NoElement,   // create_element gives nothing
        JpegCamera,  // live videotestsrc ! jpegenc in a bin: a camera that sends JPEG
        Stalling,    // live videotestsrc that falls silent after frameLimit frames, without ending
        Breaking,    // live videotestsrc that posts an element error after frameLimit frames
    };

    Kind kind = Kind::Camera;
    std::string displayName;
    std::string caps;
    // Device properties; empty ones are left out.
    std::string api = "test";
    std::string busPath;
    std::string serial;
    int frameLimit = 0;

    static TestDeviceSetup camera(const std::string& busPath = "usb-0:1", const std::string& serial = "CAM-0001");
    static TestDeviceSetup microphone();
    static TestDeviceSetup captureCard();
    static std::string cameraCaps();
    static std::string microphoneCaps();
};

// A GStreamer device provider of our own ("korostestdeviceprovider", class "Source/Audio/Video",
// rank primary), registered statically inside the test program. Its start() adds the camera,
// microphone and capture card of initialDevices(); tests add and remove more.
class TestDeviceProvider {
public:
    static constexpr const char* FactoryName = "korostestdeviceprovider";

    // Once, after gst_init and before any device monitor starts.
    static void registerStatically();
    // Every other device provider gets rank none, so that the monitor sees only ours (and the
    // tests do not wait for sound servers that CI does not run).
    static void hideOtherProviders();

    static std::vector<TestDeviceSetup> initialDevices();

    // The first of the elements that is not installed, or empty: tests that need them skip.
    static std::string missingElement(const std::vector<const char*>& factoryNames);
    // What capturing from the test devices needs.
    static std::vector<const char*> captureElements();

    static KorosPlatform::GstHandle<GstDevice> makeDevice(const TestDeviceSetup& setup);
    // Through gst_device_provider_device_add / _device_remove of the running provider.
    static void add(GstDevice* device);
    static void remove(GstDevice* device);
    // The provider's device that has this display name (started provider only).
    static KorosPlatform::GstHandle<GstDevice> find(const std::string& displayName);

    static KorosPlatform::GstHandle<GstDeviceProvider> provider();
};

} // namespace KorosGstTest
