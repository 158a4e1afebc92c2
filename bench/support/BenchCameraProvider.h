#pragma once

namespace KorosBench {

// A GStreamer device provider of the benchmarks' own ("korosbenchcameraprovider", rank primary),
// registered inside the benchmark program: one live camera, "Bench GStreamer Camera", offering BGRA at
// 1920x1080 up to 60 and 3840x2160 up to 30 frames a second, made of a videotestsrc drawing
// TEST_PATTERN, the same source the plain appsink pipeline draws from.
class BenchCameraProvider {
public:
    static constexpr const char* FACTORY_NAME = "korosbenchcameraprovider";
    static constexpr const char* DISPLAY_NAME = "Bench GStreamer Camera";
    static constexpr const char* TEST_PATTERN = "black";

    // Once, after gst_init and before any device monitor starts. Every other provider is given rank
    // none, so the device source sees only this camera. False when the registration failed.
    static bool registerStatically();
};

} // namespace KorosBench
