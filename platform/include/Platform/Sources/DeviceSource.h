#pragma once

#include "Platform/AVFoundation/AVCaptureDevice.h"
#include "Platform/AVFoundation/AVCaptureDeviceFormat.h"
#include "Platform/AVFoundation/AVCaptureSession.h"
#include "Platform/AVFoundation/AVMediaType.h"
#include "Platform/CoreMedia/CMTime.h"
#include "Platform/CoreMedia/CMSampleBuffer.h"
#include "Platform/Foundation/NSRef.h"
#include "Platform/PlatformExport.h"

#include <future>
#include <memory>
#include <vector>

class AVCaptureSession;

namespace KorosPlatform {

// What a source keeps for one of its devices, given to MakeSourceDevice and read back with SourceDataOf
// (Platform/Sources/SourceDevices.h). The device owns it.
class KOROS_PLATFORM_API DeviceSourceData {
public:
    virtual ~DeviceSourceData() = default;
};

// What a capture run reports to its session. Called from the run's own threads; never after
// CaptureRun::stop has returned.
class KOROS_PLATFORM_API CaptureRunListener {
public:
    virtual ~CaptureRunListener() = default;

    struct DeliveryCounts {
        int delivered = 0; // output calls queued
        int dropped = 0;   // of which drop calls
        int discarded = 0; // buffers not handed to a delegate at all (it is too far behind)
        // Not live: one per queued call, ready once that call has run. A caller waits for them only
        // after leaving the run's gate, since the delegate may end the session and with it the run.
        std::vector<std::shared_future<void>> calls;
    };

    // One buffer for the session's outputs of mediaType (kCMMediaType_Video or _Audio).
    // dropped: report it through the drop callback. live: delivered with the late-frame rule.
    // Either way the delegate calls run asynchronously on their queues.
    virtual DeliveryCounts deliver(CMSampleBufferRef sampleBuffer, CMMediaType mediaType, bool dropped, bool live) = 0;
    // A start or stop that CaptureRun answered with Pending has completed.
    virtual void runDidStart() = 0;
    virtual void runDidStop() = 0;
    // Capture failed; the session posts its runtime error notification.
    virtual void runDidFail(const char* reason) = 0;
};

// What a run captures: the devices of the session's inputs and what its outputs want.
struct CaptureRunRequest {
    AVCaptureSession* session = nullptr; // not retained; outlives the run
    std::vector<NSRef<AVCaptureDevice>> devices;
    bool wantsVideo = false;
    bool wantsAudio = false;
    OSType videoPixelFormat = kCVPixelFormatType_32BGRA;
    CaptureRunListener* listener = nullptr;
};

// Capture for one running session: the source's pipeline from the devices to the listener.
class KOROS_PLATFORM_API CaptureRun {
public:
    enum class Transition { Done, Pending, Failed };

    virtual ~CaptureRun() = default;

    // Done: capture runs now. Pending: the run calls runDidStart later. Failed: nothing runs.
    virtual Transition start() = 0;
    // Done: capture has stopped. Pending: capture goes on until the run calls runDidStop.
    // With mayDefer false the stop always completes before returning (and runDidStop is not called).
    virtual Transition stop(bool mayDefer) = 0;
};

// Calls of the capture model that a source may refuse, make raise, or record.
enum class ControlCall {
    DeviceInput,
    CanAddInput,
    CanAddOutput,
    CanSetSessionPreset,
    LockForConfiguration,
    AddInput,
    SetActiveFormat,
    SetActiveVideoMinFrameDuration,
};

// A configuration call of the capture model, told to the source once the call is over.
struct ConfigurationChange {
    enum class Call {
        BeginConfiguration,
        CommitConfiguration,
        SetSessionPreset,
        AddInput,
        AddOutput,
        StartRunning,
        StopRunning,
        LockForConfiguration,
        UnlockForConfiguration,
        SetActiveFormat,
        SetActiveVideoMinFrameDuration,
    };
    enum class Outcome {
        Done,
        Refused,    // lockForConfiguration answered false
        Raised,     // the call raised NSException
        Unbalanced, // commit without begin, unlock without lock
    };

    Call call;
    Outcome outcome = Outcome::Done;
    // Not retained: valid during the call only.
    const AVCaptureSession* session = nullptr; // session calls
    const AVCaptureDevice* device = nullptr;   // device calls, and the device of an added input
    const AVCaptureDeviceFormat* format = nullptr;
    AVCaptureSessionPreset preset = nullptr;   // setSessionPreset
    AVMediaType outputMediaType = nullptr;     // addOutput
    CMTime duration = kCMTimeInvalid;          // setActiveVideoMinFrameDuration
};

// The seam between the capture model and where devices come from. A source lists the devices it made
// (MakeSourceDevice), builds a run per running session, and may refuse or raise in the control calls
// the capture model asks it about. Every method may be called from any thread.
class KOROS_PLATFORM_API DeviceSource {
public:
    virtual ~DeviceSource() = default;

    // Devices now present, in the source's order.
    virtual std::vector<NSRef<AVCaptureDevice>> presentDevices() = 0;
    // Null when nothing can run; the session's start then fails.
    virtual std::unique_ptr<CaptureRun> createRun(const CaptureRunRequest& request) = 0;

    // False refuses the call; it may also raise NSException.
    virtual bool approve(ControlCall, const AVCaptureDevice*) { return true; }
    virtual void configurationDidChange(const ConfigurationChange&) {}
    // The device's last configuration lock was released: its active formats or min frame
    // duration may have changed, and a capture that reads them only at start applies them now.
    virtual void deviceConfigurationDidChange(AVCaptureDevice*) {}
    // Returns once the device changes the source learnt of before the call have been posted. A source
    // that posts them on the calling thread returns at once.
    virtual void waitUntilIdle() {}

    // The registered source named by KOROS_DEVICE_SOURCE, or without it the default one (real
    // devices); made on first use and never destroyed. When that fails the error is logged and the
    // process has no devices.
    static DeviceSource& active();
};

} // namespace KorosPlatform
