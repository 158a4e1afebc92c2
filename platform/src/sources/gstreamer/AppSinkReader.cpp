#include "AppSinkReader.h"

#include "GstSampleWrapping.h"

#include <gst/app/gstappsink.h>
#include <glog/logging.h>

namespace KorosPlatform {

namespace {

constexpr GstClockTime PullTimeout = 100 * GST_MSECOND;

} // namespace

AppSinkReader::AppSinkReader(GstHandle<GstElement> appSink, CMMediaType mediaType,
                             CMFormatDescriptionRef audioDescription, Delivery delivery,
                             std::unique_ptr<BgraConversion> conversion)
    : m_appSink(std::move(appSink))
    , m_mediaType(mediaType)
    , m_audioDescription(NSRef<opaqueCMFormatDescription>::retained(const_cast<opaqueCMFormatDescription*>(audioDescription)))
    , m_delivery(std::move(delivery))
    , m_conversion(std::move(conversion))
{
}

AppSinkReader::~AppSinkReader()
{
    stop();
}

void AppSinkReader::start()
{
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable() && !m_stopping) {
        m_thread = std::thread([this] { loop(); });
    }
}

void AppSinkReader::stop()
{
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
        thread = std::move(m_thread);
    }
    if (thread.joinable()) {
        thread.join();
    }
}

void AppSinkReader::addQosDrops(std::uint64_t count)
{
    m_qosDrops.fetch_add(count);
}

bool AppSinkReader::waitForStop(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_wake.wait_for(lock, timeout, [this] { return m_stopping; });
}

// Runs on the reader thread.
void AppSinkReader::loop()
{
    auto* sink = GST_APP_SINK(m_appSink.get());
    while (!waitForStop(std::chrono::milliseconds(0))) {
        GstHandle<GstSample> sample = GstHandle<GstSample>::adopt(gst_app_sink_try_pull_sample(sink, PullTimeout));
        if (!sample) {
            // A flushing, stopped or finished sink answers at once: wait instead of spinning.
            GstState state = GST_STATE_NULL;
            gst_element_get_state(m_appSink.get(), &state, nullptr, 0);
            if (state != GST_STATE_PLAYING || gst_app_sink_is_eos(sink)) {
                waitForStop(std::chrono::milliseconds(20));
            }
            continue;
        }
        handle(sample.get());
    }
}

GstClockTime AppSinkReader::presentationOf(GstSample* sample)
{
    const GstClockTime stamped = GstSampleWrapping::clockTimeOf(sample, gst_element_get_base_time(m_appSink.get()));
    if (GST_CLOCK_TIME_IS_VALID(stamped)) {
        return stamped;
    }
    // Some sources (pipewiresrc) stamp only their first buffer: the others are stamped on arrival,
    // on the pipeline's clock, which is the time base of the stamped ones.
    GstHandle<GstClock> clock = GstHandle<GstClock>::adopt(gst_element_get_clock(m_appSink.get()));
    return clock ? gst_clock_get_time(clock.get()) : GST_CLOCK_TIME_NONE;
}

void AppSinkReader::handle(GstSample* sample)
{
    const GstClockTime presentation = presentationOf(sample);
    // Without any time the buffer cannot be placed: it is reported as a drop, so it is counted.
    const bool unstamped = !GST_CLOCK_TIME_IS_VALID(presentation);
    if (unstamped && m_unstamped++ % UnstampedLogInterval == 0) {
        LOG(WARNING) << "GStreamer delivered " << m_unstamped << " buffers without a time and without a clock to stamp them";
    }
    if (m_mediaType != kCMMediaType_Video) {
        if (auto buffer = GstSampleWrapping::wrapAudio(sample, m_audioDescription, presentation)) {
            m_delivery(buffer, unstamped);
        }
        return;
    }
    GstHandle<GstSample> converted;
    bool readable = true;
    if (m_conversion) {
        converted = m_conversion->convert(sample);
        if (converted) {
            sample = converted.get();
        } else {
            LOG_EVERY_N(ERROR, static_cast<int>(UnstampedLogInterval)) << "A GStreamer video frame could not be converted to BGRA";
            readable = false;
        }
    }
    NSRef<opaqueCMSampleBuffer> buffer = readable ? GstSampleWrapping::wrapVideo(sample, presentation) : nullptr;
    if (!buffer) {
        // The frame came: left out, it would be missing from every count the consumer keeps.
        buffer = GstSampleWrapping::unreadableVideo(sample, presentation);
        if (!buffer) {
            return;
        }
    }
    if (unstamped) {
        m_delivery(buffer, true);
        return;
    }
    std::uint64_t missing = 0;
    const std::uint64_t offset = GST_BUFFER_OFFSET(gst_sample_get_buffer(sample));
    if (offset == GST_BUFFER_OFFSET_NONE) {
        m_offsetsUsable = false;
    } else if (m_offsetsUsable && m_nextOffset != GST_BUFFER_OFFSET_NONE && offset > m_nextOffset) {
        missing = offset - m_nextOffset;
    }
    m_nextOffset = offset == GST_BUFFER_OFFSET_NONE ? GST_BUFFER_OFFSET_NONE : offset + 1;
    // QoS counts the same frames the offsets show: only one of the two is believed.
    const std::uint64_t qos = m_qosDrops.exchange(0);
    if (!m_offsetsUsable) {
        missing = qos;
    }
    if (missing > 0) {
        reportDrops(buffer, missing);
    }
    m_delivery(buffer, false);
}

void AppSinkReader::reportDrops(CMSampleBufferRef current, std::uint64_t count)
{
    if (count > MaxReportedGap) {
        LOG(WARNING) << "GStreamer video skipped " << count << " frames; reporting " << MaxReportedGap;
        count = MaxReportedGap;
    }
    // Each drop carries the frame that revealed it, stamped where the missing frame would have been.
    const CMTime duration = CMSampleBufferGetDuration(current);
    const CMTime presentation = CMSampleBufferGetPresentationTimeStamp(current);
    const bool stamped = CMTIME_IS_VALID(duration) && CMTIME_IS_VALID(presentation) && duration.value > 0
        && presentation.timescale == 1000000000;
    const std::int64_t frameNanoseconds = stamped ? duration.value * 1000000000 / duration.timescale : 0;
    for (std::uint64_t i = count; i > 0; --i) {
        const CMTime stamp = stamped
            ? CMTimeMake(presentation.value - static_cast<std::int64_t>(i) * frameNanoseconds, 1000000000)
            : kCMTimeInvalid;
        auto dropped = GstSampleWrapping::retimed(current, stamp, duration);
        m_delivery(dropped, true);
    }
}

} // namespace KorosPlatform
