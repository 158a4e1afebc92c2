/*
 * Runs one pipeline for each chosen device of a capture session and turns what the pipelines
 * report into calls on the session's listener. A pipeline is launched by the first configuration
 * change after start(), or by the grace thread when none comes. m_transitionMutex serialises
 * launching, replacing and retiring; m_stateMutex guards the sets of current and playing
 * pipelines, which the pipelines' own threads consult, so that a retired pipeline is no longer
 * heard. A run starts once and ends for good with stop() or its first failure.
 */
#include "SessionCapture.h"

#include "GstSampleWrapping.h"
#include "Platform/Sources/SourceDevices.h"

#include <glog/logging.h>

#include <algorithm>

namespace KorosPlatform {

SessionCapture::SessionCapture(const CaptureRunRequest& request, DeviceSource* source, GstClock* clock,
                               ServerLoss serverLoss)
    : m_listener(request.listener), m_serverLoss(std::move(serverLoss)), m_clock(GstHandle<GstClock>::retained(clock))
{
    if (const char* name = GstSampleWrapping::videoFormatNameFor(request.videoPixelFormat)) {
        m_videoFormatName = name;
    } else {
        LOG(WARNING) << "The GStreamer source delivers BGRA, ARGB or 2vuy pixel buffers; BGRA it is";
    }
    bool videoTaken = false;
    bool audioTaken = false;
    for (const auto& device : request.devices) {
        if (!device || SourceOf(device.get()) != source) {
            continue;
        }
        const bool repeated = std::any_of(m_inputs.begin(), m_inputs.end(),
                                          [&](const Input& input) { return input.device.get() == device.get(); });
        if (repeated) {
            continue;
        }
        Input input;
        input.device = device;
        input.record = SourceDataOf<GstDeviceRecord>(device.get(), source);
        // Each media type goes to the first device that can capture it. With a camera that also
        // has sound followed by a microphone, the camera takes both types and the microphone, left
        // with neither, is not added.
        input.video = request.wantsVideo && !videoTaken && DeviceCanCapture(device.get(), kCMMediaType_Video);
        input.audio = request.wantsAudio && !audioTaken && DeviceCanCapture(device.get(), kCMMediaType_Audio);
        videoTaken = videoTaken || input.video;
        audioTaken = audioTaken || input.audio;
        if (input.record && (input.video || input.audio)) {
            m_inputs.push_back(std::move(input));
        }
    }
}

SessionCapture::~SessionCapture()
{
    stop();
}

// Reads the device's active formats at the time of the call, so a fresh result can be compared
// with the configuration a running pipeline was built from.
DevicePipelineConfig SessionCapture::configFor(const Input& input) const
{
    DevicePipelineConfig config;
    config.record = input.record;
    config.deviceID = input.device->uniqueID()->stdString();
    config.videoFormatName = m_videoFormatName;
    const AVCaptureDevice* device = input.device.get();
    if (input.video) {
        config.videoFormat = input.record->find(DeviceActiveFormat(device, kCMMediaType_Video));
        config.frameDuration = DeviceActiveMinFrameDuration(device);
    }
    if (input.audio) {
        config.audioFormat = input.record->find(DeviceActiveFormat(device, kCMMediaType_Audio));
    }
    return config;
}

void SessionCapture::launch(Input& input)
{
    auto pipeline = std::make_unique<DevicePipeline>(configFor(input), m_clock.get(), *this);
    {
        // Registered before play(), because callbacks from a pipeline that is not in m_current are
        // ignored.
        std::lock_guard lock(m_stateMutex);
        m_current.insert(pipeline.get());
    }
    input.pipeline = std::move(pipeline);
    std::string failure;
    if (!input.pipeline->build(failure) || !input.pipeline->play(failure)) {
        // Retired first, so that a late error from this pipeline is ignored and the failure from
        // build() or play() is the one told.
        retire(input);
        failRun(failure);
    }
}

void SessionCapture::retire(Input& input)
{
    if (!input.pipeline) {
        return;
    }
    {
        // Out of both sets before the shutdown, so frames and errors that still arrive are
        // dropped. The lock ends before shutdown(), since the pipeline's threads take it in their
        // callbacks.
        std::lock_guard lock(m_stateMutex);
        m_current.erase(input.pipeline.get());
        m_playing.erase(input.pipeline.get());
    }
    input.pipeline->shutdown();
    input.pipeline.reset();
}

CaptureRun::Transition SessionCapture::start()
{
    std::lock_guard transition(m_transitionMutex);
    // m_begun and m_stopped are not reset, so a second start, or one after a stop, fails.
    if (m_begun || m_stopped) {
        return CaptureRun::Transition::Failed;
    }
    m_begun = true;
    if (m_inputs.empty()) {
        return CaptureRun::Transition::Done;
    }
    {
        std::lock_guard lock(m_stateMutex);
        m_starting = true;
    }
    m_graceThread = std::thread([this] { launchAfterGrace(); });
    return CaptureRun::Transition::Pending;
}

// Runs on the grace thread: builds the pipelines of devices nobody configured after the start.
void SessionCapture::launchAfterGrace()
{
    {
        std::unique_lock lock(m_stateMutex);
        // The wait gives true only for a stop. When it times out, the devices that
        // deviceConfigurationDidChange() has not launched by then are launched with the
        // configuration they have.
        if (m_graceWake.wait_for(lock, ConfigurationGrace, [this] { return m_stopped.load(); })) {
            return;
        }
    }
    std::lock_guard transition(m_transitionMutex);
    for (Input& input : m_inputs) {
        if (m_stopped || m_failed) {
            return;
        }
        if (!input.launched) {
            input.launched = true;
            launch(input);
        }
    }
}

void SessionCapture::stop()
{
    {
        // m_stopped is set under the mutex the grace thread waits with; otherwise the wake-up
        // could fall between its check of the flag and its sleep, and the join below would last
        // the whole grace period.
        std::lock_guard lock(m_stateMutex);
        m_stopped = true;
        m_graceWake.notify_all();
    }
    // Not under the transition mutex: the grace thread takes it.
    if (m_graceThread.joinable() && m_graceThread.get_id() != std::this_thread::get_id()) {
        m_graceThread.join();
    }
    std::lock_guard transition(m_transitionMutex);
    for (Input& input : m_inputs) {
        retire(input);
    }
}

void SessionCapture::deviceConfigurationDidChange(const AVCaptureDevice* device)
{
    std::lock_guard transition(m_transitionMutex);
    if (!m_begun || m_stopped || m_failed) {
        return; // before the start the pipelines read the configuration anyway
    }
    for (Input& input : m_inputs) {
        if (input.device.get() != device) {
            continue;
        }
        if (!input.launched) {
            input.launched = true;
            launch(input);
            return;
        }
        // An unchanged configuration keeps the running pipeline, so capture is not interrupted. An
        // input launched earlier that has no pipeline now is not opened again.
        if (!input.pipeline || configFor(input).capturesSameAs(input.pipeline->config())) {
            return;
        }
        // A device opens once: the old pipeline lets it go before the new one takes it.
        retire(input);
        launch(input);
        return;
    }
}

void SessionCapture::deviceWasRemoved(const AVCaptureDevice* device, const std::string& why)
{
    std::lock_guard transition(m_transitionMutex);
    if (!m_begun) {
        return;
    }
    for (Input& input : m_inputs) {
        if (input.device.get() == device) {
            input.launched = true; // a device that is gone is not opened any more
            retire(input);
            failRun(disconnectedReason(input.device->uniqueID()->stdString(), why));
        }
    }
}

std::string SessionCapture::disconnectedReason(const std::string& deviceID, const std::string& why)
{
    // With the reason "the PipeWire server went away" the text ends in "was disconnected: the
    // PipeWire server went away"; with an empty one it ends at "disconnected".
    return "The device " + deviceID + " was disconnected" + (why.empty() ? "" : ": " + why);
}

void SessionCapture::failRun(const std::string& reason)
{
    // Several threads may fail at once; the exchange lets one through, so the listener hears a
    // single failure, and none after a stop. The other pipelines stay until stop(), but
    // pipelineDelivers() drops their frames.
    if (m_stopped || m_failed.exchange(true)) {
        return;
    }
    // The host sees a runtime error without its cause: the log says why.
    LOG(ERROR) << reason;
    m_listener->runDidFail(reason.c_str());
}

bool SessionCapture::isCurrent(const DevicePipeline& pipeline) const
{
    std::lock_guard lock(m_stateMutex);
    return m_current.count(&pipeline) != 0;
}

// Runs on a reader thread of the pipeline.
void SessionCapture::pipelineDelivers(DevicePipeline& pipeline, CMSampleBufferRef sampleBuffer, CMMediaType mediaType,
                                      bool dropped)
{
    if (m_failed || m_stopped || !isCurrent(pipeline)) {
        return;
    }
    m_listener->deliver(sampleBuffer, mediaType, dropped, true);
}

// Runs on the pipeline's bus thread.
void SessionCapture::pipelineIsPlaying(DevicePipeline& pipeline)
{
    bool report = false;
    {
        std::lock_guard lock(m_stateMutex);
        if (m_current.count(&pipeline) == 0) {
            return;
        }
        m_playing.insert(&pipeline);
        // The run has started when all inputs play at the same time. With two inputs, the first
        // gives 1 of 2 and the second 2 of 2, which reports. If the first is replaced in between,
        // retire() takes it out and its successor has to play too. m_started keeps later
        // replacements from reporting again.
        if (m_starting && !m_started && m_playing.size() == m_inputs.size()) {
            m_started = true;
            report = true;
        }
    }
    // Told after the lock is released, so the listener is not called with m_stateMutex held.
    if (report && !m_stopped && !m_failed) {
        m_listener->runDidStart();
    }
}

// Runs on the pipeline's bus thread.
void SessionCapture::pipelineFailed(DevicePipeline& pipeline, const std::string& reason)
{
    if (!isCurrent(pipeline)) {
        return; // a pipeline being replaced or stopped
    }
    // The server's client in the pipeline may see the server go before the source does: its error
    // ("Connection terminated") is then the loss of the server, said as the source says it.
    const DevicePipelineConfig& config = pipeline.config();
    // Without a record or a loss callback the text stays empty, and the pipeline's own reason is
    // reported.
    const std::string lost = config.record && m_serverLoss ? m_serverLoss(*config.record) : std::string();
    failRun(lost.empty() ? reason : disconnectedReason(config.deviceID, lost));
}

} // namespace KorosPlatform
