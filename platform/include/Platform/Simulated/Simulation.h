#pragma once

#include "Platform/Simulated/SimulationExport.h"

#include "Platform/AVFoundation/AVCaptureDevice.h"
#include "Platform/AVFoundation/AVCaptureDeviceFormat.h"
#include "Platform/AVFoundation/AVCaptureSession.h"
#include "Platform/AudioToolbox/CoreAudioTypes.h"
#include "Platform/CoreMedia/CMFormatDescription.h"
#include "Platform/CoreMedia/CMSampleBuffer.h"
#include "Platform/CoreMedia/CMTime.h"
#include "Platform/CoreVideo/CVPixelBuffer.h"
#include "Platform/Foundation/NSRef.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KorosPlatform {

// One format of a simulated device.
struct KOROS_SIMULATION_API FormatSpec {
    enum class Kind { Video, Audio, Other };

    Kind kind = Kind::Video;

    // Video.
    std::int32_t width = 0;
    std::int32_t height = 0;
    FourCharCode codec = FourCC("2vuy");
    // (min, max) frame durations, one pair per AVFrameRateRange.
    std::vector<std::pair<CMTime, CMTime>> frameDurationRanges;
    // Horizontal and vertical spacing of the pixel aspect ratio extension; none when absent.
    std::optional<std::pair<std::int32_t, std::int32_t>> pixelAspectRatio;

    // Audio.
    double sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerChannel = 0;
    AudioFormatID formatID = kAudioFormatLinearPCM;
    AudioFormatFlags formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    // Without it the description carries no stream description at all.
    bool hasStreamDescription = true;
    // A layout with this tag (no channel descriptions); none when absent.
    std::optional<AudioChannelLayoutTag> channelLayoutTag;

    // Other media types (kind Other): the description's type and subtype.
    CMMediaType mediaType = kCMMediaType_Muxed;
    FourCharCode mediaSubType = 0;

    // kCMFormatDescriptionExtension_FormatName; none when absent.
    std::optional<std::string> formatName;

    // Ranges from whole frame rates: {1, 30} gives min 1/30 s, max 1/1 s.
    static FormatSpec video(std::int32_t width, std::int32_t height,
                            std::vector<std::pair<std::int32_t, std::int32_t>> frameRateRanges);
    // 16-bit signed interleaved linear PCM unless changed afterwards; layout tag from channels
    // (1 mono, 2 stereo, 4 quadraphonic).
    static FormatSpec audio(double sampleRate, std::uint32_t channels, std::uint32_t bitsPerChannel = 16);
    static FormatSpec other(CMMediaType mediaType, FourCharCode mediaSubType);
};

// One simulated device.
struct KOROS_SIMULATION_API DeviceSpec {
    std::string uniqueID;
    std::string localizedName;
    // kCMMediaType_Video, kCMMediaType_Audio, kCMMediaType_Muxed.
    std::vector<CMMediaType> mediaTypes;
    std::vector<FormatSpec> formats;

    // The default set: "sim-camera-<index>" "Simulated Camera", etc.; fps, when given, adds a
    // 1280x720 format whose top rate is fps to the camera.
    static DeviceSpec camera(int index = 0, std::optional<std::int32_t> fps = std::nullopt);
    static DeviceSpec microphone(int index = 0);
    static DeviceSpec muxed(int index = 0);
    static std::vector<DeviceSpec> defaultDevices();
};

enum class Fault {
    NilDeviceInput,               // deviceInputWithDevice returns nil
    CanAddInputRefused,           // canAddInput answers false
    CanAddOutputRefused,          // canAddOutput answers false
    CanSetSessionPresetRefused,   // canSetSessionPreset answers false
    LockForConfigurationRefused,  // lockForConfiguration returns false
    AddInputThrows,               // addInput raises NSException
    SetActiveFormatThrows,        // setActiveFormat raises NSException
    SetActiveVideoMinFrameDurationThrows, // setActiveVideoMinFrameDuration raises NSException
    PixelBufferLockFails,         // live video pixel buffers refuse to lock
    NonBGRABuffers,               // live video comes in kCVPixelFormatType_32ARGB
    DropVideoBuffers,             // every live video buffer goes to the drop callback
    RuntimeError,                 // a session posts a runtime error right after it started
    DelayedStart,                 // startRunning returns before capture runs; the start completes later
    DelayedStop,                  // stopRunning returns before capture stops; the stop completes later
};

// One recorded configuration call.
struct KOROS_SIMULATION_API ConfigurationCall {
    // "beginConfiguration", "commitConfiguration", "setSessionPreset", "addInput", "addOutput",
    // "startRunning", "stopRunning", "lockForConfiguration", "unlockForConfiguration",
    // "setActiveFormat", "setActiveVideoMinFrameDuration".
    std::string method;
    // The device's uniqueID for device calls, empty for session calls.
    std::string deviceID;
    // The preset name; for setActiveVideoMinFrameDuration "value/timescale" (e.g. "3/50");
    // for setActiveFormat a short description ("vide 1280x720", "soun 48000 Hz 2 ch");
    // "refused" or "raised" when the call failed; empty otherwise.
    std::string value;
    // The session, device or format concerned (not retained; for identity checks only).
    const void* object = nullptr;
    const AVCaptureDeviceFormat* format = nullptr;
    CMTime time = kCMTimeInvalid;

    // "method deviceID value" without empty parts.
    std::string describe() const;
};

// What MakeVideoSampleBuffer builds.
struct VideoBufferSpec {
    enum class Fill { Zero, Gradient, Constant, Bytes };

    std::size_t width = 64;
    std::size_t height = 48;
    // 0: width x 4.
    std::size_t bytesPerRow = 0;
    OSType pixelFormat = kCVPixelFormatType_32BGRA;
    // Default height x bytesPerRow; smaller makes an undersized buffer.
    std::optional<std::size_t> dataSize;
    Fill fill = Fill::Gradient;
    // Fill::Constant: every pixel, in memory order (B, G, R, A for BGRA).
    std::array<std::uint8_t, 4> pixel{0, 0, 0, 255};
    // Fill::Bytes: copied from the start (the rest is zero).
    std::vector<std::uint8_t> bytes;
    CMTime presentationTimeStamp = CMTimeMake(0, 1000000);
    CMTime duration = CMTimeMake(1, 30);
    bool refusesLock = false;
};

// What MakeAudioSampleBuffer builds: 16-bit linear PCM.
struct AudioBufferSpec {
    // Bytes of each buffer; when empty, byteCount bytes of a ramp pattern are used.
    std::vector<std::uint8_t> bytes;
    std::size_t byteCount = 1920;
    // 0: no audio data; 2: non-interleaved, each buffer one channel.
    int bufferCount = 1;
    double sampleRate = 48000;
    std::uint32_t channels = 2;
    CMTime presentationTimeStamp = CMTimeMake(0, 1000000);
    CMTime duration = CMTimeMake(10, 1000);
};

// The byte at (x, y) of a Fill::Gradient buffer, for checking copies.
KOROS_SIMULATION_API std::uint8_t GradientByte(std::size_t x, std::size_t y, std::size_t channel);

KOROS_SIMULATION_API NSRef<opaqueCMSampleBuffer> MakeVideoSampleBuffer(const VideoBufferSpec& request);
KOROS_SIMULATION_API NSRef<opaqueCMSampleBuffer> MakeAudioSampleBuffer(const AudioBufferSpec& request);

// The process-wide simulated device source: devices, faults, delivery mode and records. Every
// method may be called from any thread. Notifications it posts run on the calling thread's post
// (the default center's rules apply).
class KOROS_SIMULATION_API Simulation {
public:
    static Simulation& instance();

    // Whether the simulated source is the active one (KOROS_DEVICE_SOURCE).
    bool isActive() const;

    // Default device set, no faults, live mode, default audio buffer duration, empty records, no
    // hot-plug, no listing pause. Running sessions keep running.
    void reset();

    // Replaces the device set without posting notifications.
    void setDevices(std::vector<DeviceSpec> devices);
    // Adds a device and posts AVCaptureDeviceWasConnectedNotification.
    NSRef<AVCaptureDevice> connectDevice(const DeviceSpec& device);
    // Removes a present device and posts AVCaptureDeviceWasDisconnectedNotification with it; the
    // posted device reports isConnected() false. False when no such device is present.
    bool disconnectDevice(const std::string& uniqueID);
    // Changes what hasMediaType answers for a present device (no notification).
    bool setDeviceMediaTypes(const std::string& uniqueID, std::vector<CMMediaType> mediaTypes);
    NSRef<AVCaptureDevice> deviceWithUniqueID(const std::string& uniqueID) const;

    // A period connects an extra camera ("sim-hotplug-camera"), the next one disconnects it, and
    // so on; nullopt stops (disconnecting the extra camera if present).
    void setHotplugPeriod(std::optional<std::chrono::milliseconds> period);

    // A pause point for tests that change the devices in the middle of an enumeration. The device
    // listing `skipped` listings from now (what devicesWithMediaType, devices and the platform's
    // deviceWithUniqueID read) stops before it reads and waits, on its own thread and holding no lock
    // of the simulation, until resumeDeviceListing. Arming it again replaces a pause not reached yet.
    void pauseDeviceListing(int skipped = 0);
    // Waits up to timeout for a listing to stop at the pause point; true when one waits there.
    bool waitForPausedDeviceListing(std::chrono::milliseconds timeout) const;
    // Lets a paused listing go on, or disarms a pause not reached yet.
    void resumeDeviceListing();

    void setFault(Fault fault, bool enabled);
    void clearFaults();
    bool hasFault(Fault fault) const;

    // Live audio buffer duration (default 10 ms); invalid or non-positive durations are ignored.
    void setAudioBufferDuration(CMTime duration);
    CMTime audioBufferDuration() const;

    // Manual mode: running sessions deliver nothing by themselves; tests push buffers.
    void setManualMode(bool manual);
    bool isManualMode() const;
    // Hand one buffer to every running session's video (audio) output delegate: the delegate call
    // runs on its queue and this waits for it. False when no running output with a delegate exists.
    bool pushVideoSampleBuffer(CMSampleBufferRef sampleBuffer, bool dropped = false);
    bool pushAudioSampleBuffer(CMSampleBufferRef sampleBuffer);

    // Posts AVCaptureSessionRuntimeErrorNotification for session, or for every running one when nil.
    void postRuntimeError(AVCaptureSession* session = nullptr);

    // DelayedStart / DelayedStop: complete the transitions now (they also complete by themselves
    // after the transition delay, default 50 ms).
    void completePendingTransitions();
    void setTransitionDelay(std::chrono::milliseconds delay);

    // Records.
    int runningSessionCount() const;
    std::vector<ConfigurationCall> configurationLog() const;
    std::vector<std::string> configurationLogLines() const;
    int configurationCallCount(const std::string& method) const;
    void clearConfigurationLog();
    std::int64_t deliveredVideoBufferCount() const;
    std::int64_t droppedVideoBufferCount() const;
    std::int64_t deliveredAudioBufferCount() const;

    struct Impl;
    Impl& impl() const { return *m_impl; }

    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

private:
    Simulation();
    ~Simulation();

    std::unique_ptr<Impl> m_impl;
};

} // namespace KorosPlatform
