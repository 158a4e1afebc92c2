/*
 * Captures one device through a GStreamer pipeline: the source feeds a video branch, an audio
 * branch or both, each ending in an appsink whose reader hands sample buffers to the observer.
 * build must succeed before play, which starts the bus thread and the readers, and shutdown ends
 * them. The bus thread turns pipeline messages, a late start or a silent branch into observer
 * calls, and the first failure is the one reported. The readers' callbacks share only delivery
 * times with it, which the stall check compares with the clock.
 */
#include "DevicePipeline.h"

#include "CapsFormatMapping.h"
#include "GstRuntime.h"

#include <gst/app/gstappsink.h>
#include <glog/logging.h>

#include <algorithm>

namespace KorosPlatform {

namespace {

// Also bounds how late busLoop notices a start timeout or a stall on a quiet bus: about 100 ms.
constexpr GstClockTime BusPollInterval = 100 * GST_MSECOND;
constexpr const char* WakeMessageName = "koros-wake";

std::string Describe(const GstCaps* caps)
{
    GstHandle<gchar> text = GstHandle<gchar>::adopt(gst_caps_to_string(caps));
    return text ? text.get() : "(no caps)";
}

// Whether what the device delivers reaches the appsink in a format BgraConversion converts: raw
// YUY2, NV12 or I420, or JPEG, which jpegdec decodes to I420.
bool ConvertsOnReader(const GstCaps* captureCaps)
{
    const GstStructure* structure = gst_caps_get_structure(captureCaps, 0);
    if (gst_structure_has_name(structure, "image/jpeg")) {
        return true;
    }
    // The field may be absent, which leaves format null; such caps go to videoconvert.
    const gchar* format = gst_structure_get_string(structure, "format");
    return gst_structure_has_name(structure, "video/x-raw") && format
        && BgraConversion::converts(gst_video_format_from_string(format));
}

void SetIfPresent(GstElement* element, const char* property, guint value)
{
    // Setting a property the element's class lacks would log a warning, and not every plugin
    // version has the same ones.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), property)) {
        g_object_set(element, property, value, nullptr);
    }
}

} // namespace

// The clock is retained, but the observer is held by reference and must outlive this object, since
// the bus thread and the readers call it until shutdown has finished.
DevicePipeline::DevicePipeline(DevicePipelineConfig config, GstClock* clock, DevicePipelineObserver& observer)
    : m_config(std::move(config)), m_clock(GstHandle<GstClock>::retained(clock)), m_observer(observer)
{
}

DevicePipeline::~DevicePipeline()
{
    shutdown();
}

GstHandle<GstElement> DevicePipeline::make(const char* factoryName, std::string& failure)
{
    // Checked before the factory is asked, so that the failure can name the package to install
    // rather than only the element. The caller must have made m_pipeline already, because the new
    // element goes straight into it.
    if (!GstRuntime::hasElement(factoryName)) {
        failure = std::string("GStreamer plugin missing: ") + factoryName + " (" + GstRuntime::packageOf(factoryName) + ")";
        return {};
    }
    auto element = GstHandle<GstElement>::adopt(gst_element_factory_make(factoryName, nullptr));
    if (!element) {
        failure = std::string("GStreamer could not make the element ") + factoryName;
        return {};
    }
    if (!gst_bin_add(GST_BIN(m_pipeline.get()), element.get())) {
        failure = std::string("GStreamer could not add the element ") + factoryName;
        return {};
    }
    return element;
}

// The order matters: the branches are built before linkSource, which matches the source's pads
// against the branch heads and capture caps they leave behind. On false, failure holds the reason
// and the partly built pipeline stays until shutdown.
bool DevicePipeline::build(std::string& failure)
{
    m_pipeline = GstHandle<GstElement>::adopt(gst_pipeline_new(nullptr));
    if (!m_pipeline) {
        failure = "GStreamer could not make a pipeline";
        return false;
    }
    if (m_clock) {
        // Forces this clock on the pipeline; otherwise GStreamer would choose one from the
        // elements, and buffer times would follow that one.
        gst_pipeline_use_clock(GST_PIPELINE(m_pipeline.get()), m_clock.get());
    }
    m_source = m_config.record ? m_config.record->createElement() : GstHandle<GstElement>();
    if (!m_source) {
        failure = "The device " + m_config.deviceID + " gave no GStreamer element";
        return false;
    }
    if (!gst_bin_add(GST_BIN(m_pipeline.get()), m_source.get())) {
        failure = "GStreamer could not add the device element";
        return false;
    }
    if (m_config.videoFormat && !buildVideoBranch(failure)) {
        return false;
    }
    if (m_config.audioFormat && !buildAudioBranch(failure)) {
        return false;
    }
    return linkSource(failure);
}

bool DevicePipeline::buildVideoBranch(std::string& failure)
{
    m_videoCaptureCaps = CapsFormatMapping::captureCaps(*m_config.videoFormat, m_config.frameDuration);
    auto filter = make("capsfilter", failure);
    if (!filter) {
        return false;
    }
    // Narrows the source to the chosen size and rate; without the filter, negotiation could settle
    // on another mode of the device.
    g_object_set(filter.get(), "caps", m_videoCaptureCaps.get(), nullptr);
    GstHandle<GstElement> decoder;
    if (gst_structure_has_name(gst_caps_get_structure(m_videoCaptureCaps.get(), 0), "image/jpeg")) {
        decoder = make("jpegdec", failure);
        if (!decoder) {
            return false;
        }
    }
    auto convert = make("videoconvert", failure);
    // Skipped when the converter could not be made, so failure keeps the first reason.
    auto sink = convert ? make("appsink", failure) : GstHandle<GstElement>();
    if (!sink) {
        return false;
    }
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1 thread; 16
    // processors become 4.
    SetIfPresent(convert.get(), "n-threads", std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    // The YUV that cameras and jpegdec deliver passes videoconvert untouched and is converted on the
    // reader thread, for a fraction of videoconvert's cost; other formats videoconvert converts.
    std::unique_ptr<BgraConversion> conversion;
    // The std::string makes this a comparison of text, not of pointers. Both conditions are
    // needed: the reader's conversion replaces videoconvert's only for BGRA output from a format
    // it can read.
    if (std::string(m_config.videoFormatName) == "BGRA" && ConvertsOnReader(m_videoCaptureCaps.get())) {
        conversion = std::make_unique<BgraConversion>();
    }
    auto sinkCaps = conversion ? BgraConversion::acceptedCaps()
                               : GstHandle<GstCaps>::adopt(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                                                               m_config.videoFormatName, nullptr));
    // With sync off, buffers are handed over as they arrive instead of waiting for their clock
    // time. With drop on, a full queue gives up its oldest buffer rather than blocking the
    // streaming thread. Keeping no last sample returns each buffer to its owner sooner.
    g_object_set(sink.get(), "caps", sinkCaps.get(), "sync", FALSE, "max-buffers", VideoSinkBuffers, "drop", TRUE,
                 "emit-signals", FALSE, "enable-last-sample", FALSE, nullptr);
    const bool linked = decoder ? gst_element_link_many(filter.get(), decoder.get(), convert.get(), sink.get(), nullptr)
                                : gst_element_link_many(filter.get(), convert.get(), sink.get(), nullptr);
    if (!linked) {
        failure = "GStreamer could not convert " + Describe(m_videoCaptureCaps.get()) + " to " + m_config.videoFormatName;
        return false;
    }
    // Set only once the branch is linked internally: a non-null head is what tells linkSource and
    // linkPad that this branch wants a pad.
    m_videoHead = filter;
    m_videoReader = std::make_unique<AppSinkReader>(
        sink, kCMMediaType_Video, nullptr,
        [this](CMSampleBufferRef buffer, bool dropped) {
            // Stored before the observer runs, and atomically, because checkForStall reads it on
            // the bus thread.
            m_lastVideo.store(now());
            m_observer.pipelineDelivers(*this, buffer, kCMMediaType_Video, dropped);
        },
        std::move(conversion));
    return true;
}

bool DevicePipeline::buildAudioBranch(std::string& failure)
{
    // The invalid duration is right here, as audio caps are fixed by rate and channels and have no
    // frame duration.
    m_audioCaptureCaps = CapsFormatMapping::captureCaps(*m_config.audioFormat, kCMTimeInvalid);
    auto filter = make("capsfilter", failure);
    auto convert = filter ? make("audioconvert", failure) : GstHandle<GstElement>();
    auto sink = convert ? make("appsink", failure) : GstHandle<GstElement>();
    if (!sink) {
        return false;
    }
    g_object_set(filter.get(), "caps", m_audioCaptureCaps.get(), nullptr);
    auto delivered = CapsFormatMapping::deliveredAudioCaps(*m_config.audioFormat);
    g_object_set(sink.get(), "caps", delivered.get(), "sync", FALSE, "max-buffers", AudioSinkBuffers, "drop", TRUE,
                 "emit-signals", FALSE, "enable-last-sample", FALSE, nullptr);
    if (!gst_element_link_many(filter.get(), convert.get(), sink.get(), nullptr)) {
        failure = "GStreamer could not convert " + Describe(m_audioCaptureCaps.get()) + " to " + Describe(delivered.get());
        return false;
    }
    m_audioHead = filter;
    // Audio passes the published format's description to the reader, so its buffers are described
    // as the device format was; video passes none.
    m_audioReader = std::make_unique<AppSinkReader>(
        sink, kCMMediaType_Audio, m_config.audioFormat->format->formatDescription(),
        [this](CMSampleBufferRef buffer, bool dropped) {
            m_lastAudio.store(now());
            m_observer.pipelineDelivers(*this, buffer, kCMMediaType_Audio, dropped);
        });
    return true;
}

bool DevicePipeline::linkSource(std::string& failure)
{
    GstIterator* pads = gst_element_iterate_src_pads(m_source.get());
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(pads, &item)) {
        case GST_ITERATOR_OK:
            // The iterator's value holds a reference to the pad, and the reset below releases it
            // before the next round.
            linkPad(GST_PAD(g_value_get_object(&item)));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            // The pad list changed during the walk, so it starts over. Pads seen before may come
            // again, which does no harm because linkPad refuses a linked pad and a branch that
            // already has one.
            gst_iterator_resync(pads);
            break;
        case GST_ITERATOR_ERROR:
        case GST_ITERATOR_DONE:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(pads);

    std::lock_guard lock(m_linkMutex);
    // A branch that was not asked for counts as complete, so a video-only capture needs just the
    // video link.
    const bool complete = (!m_videoHead || m_videoLinked) && (!m_audioHead || m_audioLinked);
    if (complete) {
        return true;
    }
    // Elements with pads that appear later (sometimes pads) are linked as the pads come.
    bool hasSometimesPads = false;
    // Templates describe the pads an element can have, including those it has not created yet, so
    // they tell a late pad from one that will never come.
    for (const GList* item = gst_element_class_get_pad_template_list(GST_ELEMENT_GET_CLASS(m_source.get())); item;
         item = item->next) {
        auto* pad = static_cast<GstPadTemplate*>(item->data);
        hasSometimesPads = hasSometimesPads
            || (GST_PAD_TEMPLATE_DIRECTION(pad) == GST_PAD_SRC && GST_PAD_TEMPLATE_PRESENCE(pad) == GST_PAD_SOMETIMES);
    }
    if (hasSometimesPads) {
        // From here a true result means only that the links may still come; if they never do, the
        // start timeout or the stall check reports it.
        m_padAddedHandler = g_signal_connect(m_source.get(), "pad-added", G_CALLBACK(&DevicePipeline::padAdded), this);
        return true;
    }
    // With both branches unlinked, the message names the video caps.
    const GstCaps* missing = m_videoHead && !m_videoLinked ? m_videoCaptureCaps.get() : m_audioCaptureCaps.get();
    failure = "The device " + m_config.deviceID + " cannot deliver " + Describe(missing);
    return false;
}

bool DevicePipeline::linkPad(GstPad* pad)
{
    // Pads can appear on a streaming thread, so the linked flags are tested and set under the
    // lock; otherwise two pads could be tried for one branch.
    std::lock_guard lock(m_linkMutex);
    if (gst_pad_is_linked(pad)) {
        return false;
    }
    GstHandle<GstCaps> offered = GstHandle<GstCaps>::adopt(gst_pad_query_caps(pad, nullptr));
    auto tryBranch = [&](const GstHandle<GstElement>& head, const GstHandle<GstCaps>& wanted, bool& linked) {
        if (!head || linked || !offered || !gst_caps_can_intersect(offered.get(), wanted.get())) {
            return false;
        }
        GstHandle<GstPad> sinkPad = GstHandle<GstPad>::adopt(gst_element_get_static_pad(head.get(), "sink"));
        // A refused link leaves the flag false, so a later pad can still serve this branch.
        linked = gst_pad_link(pad, sinkPad.get()) == GST_PAD_LINK_OK;
        return linked;
    };
    // Video is tried first, and the short circuit keeps a pad that it took from being offered to
    // audio. One pad feeds one branch.
    return tryBranch(m_videoHead, m_videoCaptureCaps, m_videoLinked)
        || tryBranch(m_audioHead, m_audioCaptureCaps, m_audioLinked);
}

// Runs on the thread that adds the pad (a streaming thread or the one changing the state).
void DevicePipeline::padAdded(GstElement* /*element*/, GstPad* pad, gpointer self)
{
    if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC) {
        static_cast<DevicePipeline*>(self)->linkPad(pad);
    }
}

bool DevicePipeline::play(std::string& failure)
{
    // Set before the bus thread starts, because busLoop measures the start timeout from it.
    m_playRequested = std::chrono::steady_clock::now();
    m_busThread = std::thread([this] { busLoop(); });
    if (m_videoReader) {
        m_videoReader->start();
    }
    if (m_audioReader) {
        m_audioReader->start();
    }
    // Bus thread and readers already run, so messages and buffers from the state change find
    // someone waiting. Any result but FAILURE returns true, including an asynchronous change; the
    // observer learns of the real start through pipelineIsPlaying. After a false result the
    // threads still run until shutdown.
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        failure = "The device " + m_config.deviceID + " could not start capturing";
        return false;
    }
    return true;
}

// Must not be called from the bus thread, so not from within pipelineIsPlaying or pipelineFailed
// either: it joins that thread, and a thread cannot join itself. A second call returns at once,
// which lets the destructor follow an explicit shutdown.
void DevicePipeline::shutdown()
{
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    m_stopping = true;
    // The bus thread goes first, so that fail cannot change the pipeline's state or call the
    // observer while the rest is taken down.
    if (m_busThread.joinable()) {
        GstHandle<GstBus> bus = GstHandle<GstBus>::adopt(gst_element_get_bus(m_pipeline.get()));
        // Ends a waiting pop early; handleMessage ignores the message. If a failure already took
        // the pipeline to NULL, its bus may discard the post, and the loop then ends at its next
        // timeout.
        gst_bus_post(bus.get(), gst_message_new_application(nullptr, gst_structure_new_empty(WakeMessageName)));
        m_busThread.join();
    }
    if (m_pipeline) {
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    }
    if (m_videoReader) {
        m_videoReader->stop();
    }
    if (m_audioReader) {
        m_audioReader->stop();
    }
    if (m_padAddedHandler) {
        g_signal_handler_disconnect(m_source.get(), m_padAddedHandler);
        m_padAddedHandler = 0;
    }
}

// Runs on the bus thread.
void DevicePipeline::busLoop()
{
    GstHandle<GstBus> bus = GstHandle<GstBus>::adopt(gst_element_get_bus(m_pipeline.get()));
    while (!m_stopping) {
        GstHandle<GstMessage> message = GstHandle<GstMessage>::adopt(gst_bus_timed_pop(bus.get(), BusPollInterval));
        if (message) {
            handleMessage(message.get());
        }
        // Checked after the message, so a PLAYING message taken in this round still counts as a
        // start in time.
        if (!m_playing && !m_failed && std::chrono::steady_clock::now() - m_playRequested > StartTimeout) {
            fail("The device " + m_config.deviceID + " did not start capturing within "
                 + std::to_string(StartTimeout.count()) + " s");
        }
        checkForStall();
    }
}

std::int64_t DevicePipeline::now()
{
    // The steady clock does not jump when the system time is set, so differences between two
    // readings are true elapsed times.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::chrono::milliseconds DevicePipeline::stallLimit() const
{
    const CMTime frame = m_config.frameDuration;
    if (!m_videoReader || !CMTIME_IS_VALID(frame) || frame.value <= 0 || frame.timescale <= 0) {
        return StallTimeout;
    }
    // Slow rates get a longer limit, or an ordinary gap between frames could look like a stall. At
    // one frame per second this is StallFrames times 1000 ms. Multiplying before dividing keeps
    // the fraction: 1001/30000 s alone would round to 33 ms per frame.
    const auto frames = std::chrono::milliseconds(StallFrames * frame.value * 1000 / frame.timescale);
    return std::max(StallTimeout, frames);
}

// Runs on the bus thread.
void DevicePipeline::checkForStall()
{
    if (!m_playing || m_failed) {
        return;
    }
    const std::int64_t limit = std::chrono::nanoseconds(stallLimit()).count();
    const std::int64_t current = now();
    auto stalled = [&](const std::unique_ptr<AppSinkReader>& reader, const std::atomic<std::int64_t>& last) {
        // The later of the two times counts, so a reader is not blamed for the time before the
        // pipeline played. Playing since 10 s with a last buffer at 9.5 s, at 12 s it has been
        // silent for 2 s, not 2.5.
        return reader && current - std::max(last.load(), m_playingSince) > limit;
    };
    // One silent branch fails the whole capture, even while the other still delivers.
    if (stalled(m_videoReader, m_lastVideo) || stalled(m_audioReader, m_lastAudio)) {
        fail("The device " + m_config.deviceID + " delivered nothing for "
             + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(stallLimit()).count()) + " ms");
    }
}

void DevicePipeline::handleMessage(GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_STATE_CHANGED:
        // Elements post their own state changes on the same bus; only the pipeline's says that the
        // whole is playing. The flags make the observer hear of it once, and not after a failure.
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(m_pipeline.get()) && !m_playing && !m_failed) {
            GstState newState = GST_STATE_NULL;
            gst_message_parse_state_changed(message, nullptr, &newState, nullptr);
            if (newState == GST_STATE_PLAYING) {
                m_playing = true;
                // Starts the stall timing, which checkForStall holds back until m_playing is set.
                m_playingSince = now();
                m_observer.pipelineIsPlaying(*this);
            }
        }
        break;
    case GST_MESSAGE_ERROR: {
        GstHandle<GError> error;
        GstHandle<gchar> debug;
        gst_message_parse_error(message, error.out(), debug.out());
        const std::string element = GST_OBJECT_NAME(GST_MESSAGE_SRC(message));
        const std::string text = error ? error->message : "unknown error";
        LOG(WARNING) << "GStreamer error details from " << element << " capturing " << m_config.deviceID << ": "
                     << (debug ? debug.get() : "none");
        fail("The device " + m_config.deviceID + " failed: " + element + ": " + text);
        break;
    }
    case GST_MESSAGE_EOS:
        // A live capture has no natural end, so an end of stream is treated as a failure.
        fail("The device " + m_config.deviceID + " stopped delivering (end of stream)");
        break;
    case GST_MESSAGE_WARNING: {
        GstHandle<GError> error;
        gst_message_parse_warning(message, error.out(), nullptr);
        LOG(WARNING) << "GStreamer warning from " << GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) << " capturing "
                     << m_config.deviceID << ": " << (error ? error->message : "unknown");
        break;
    }
    case GST_MESSAGE_QOS:
        handleQos(message);
        break;
    default:
        break;
    }
}

void DevicePipeline::handleQos(GstMessage* message)
{
    if (!m_videoReader) {
        return;
    }
    GstFormat format = GST_FORMAT_UNDEFINED;
    guint64 processed = 0;
    guint64 dropped = 0;
    gst_message_parse_qos_stats(message, &format, &processed, &dropped);
    // Video elements count frames (buffers); audio ones count samples.
    if (format != GST_FORMAT_BUFFERS || dropped == static_cast<guint64>(-1)) {
        // GStreamer reports -1 for a count it does not know; taken as a number it would add a huge
        // drop count.
        return;
    }
    // Each element reports a running total, so only the growth since its last message is added.
    // Totals of 3, 3 and 7 add 3, 0 and 4; a smaller total adds nothing.
    guint64& seen = m_qosDropped[GST_MESSAGE_SRC(message)];
    if (dropped > seen) {
        m_videoReader->addQosDrops(dropped - seen);
        seen = dropped;
    }
}

// Runs on the bus thread.
void DevicePipeline::fail(const std::string& reason)
{
    if (m_failed) {
        return;
    }
    // Latched before the observer is called, so later errors, timeouts and stalls in the still
    // running loop stay silent.
    m_failed = true;
    m_observer.pipelineFailed(*this, reason);
    // Let the device go at once; the pipeline stays until it is shut down.
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
}

} // namespace KorosPlatform
