#include "support/CpuClock.h"
#include "support/FrameCopyRegion.h"

#include "sources/gstreamer/BgraConversion.h"

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using KorosBench::FrameCopyRegion;
using KorosPlatform::BgraConversion;
using KorosPlatform::GstHandle;

struct FrameSize {
    const char* name;
    int width;
    int height;

    std::size_t bgraBytes() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4; }
};

constexpr FrameSize SIZES[] = {{"1280x720", 1280, 720}, {"1920x1080", 1920, 1080}, {"3840x2160", 3840, 2160}};

std::size_t ColdBytes()
{
    return 4 * KorosBench::LastLevelCacheBytes();
}

// Camera frames of one format in memory out of the cache (as frames a device has just written are),
// each wrapped once as a GStreamer buffer; taken in turn. The bytes are a luma ramp and chroma
// stripes, so that no conversion meets only one value.
class CameraFrames {
public:
    CameraFrames(GstVideoFormat format, const FrameSize& size)
    {
        gst_video_info_set_format(&m_info, format, static_cast<guint>(size.width), static_cast<guint>(size.height));
        m_caps = GstHandle<GstCaps>::adopt(gst_video_info_to_caps(&m_info));
        gst_caps_set_simple(m_caps.get(), "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
        const std::size_t bytes = GST_VIDEO_INFO_SIZE(&m_info);
        m_region = std::make_unique<FrameCopyRegion>(bytes, ColdBytes());
        for (std::size_t slot = 0; slot < m_region->slotCount(); ++slot) {
            unsigned char* frame = m_region->slot(slot);
            for (std::size_t i = 0; i < bytes; ++i) {
                frame[i] = static_cast<unsigned char>(16 + (i * 7 + slot) % 220);
            }
            m_buffers.push_back(GstHandle<GstBuffer>::adopt(
                gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, frame, bytes, 0, bytes, nullptr, nullptr)));
        }
    }

    GstCaps* caps() const { return m_caps.get(); }
    GstBuffer* next() { return m_buffers[m_next++ % m_buffers.size()].get(); }
    std::size_t frameBytes() const { return GST_VIDEO_INFO_SIZE(&m_info); }

private:
    GstVideoInfo m_info{};
    GstHandle<GstCaps> m_caps;
    std::unique_ptr<FrameCopyRegion> m_region;
    std::vector<GstHandle<GstBuffer>> m_buffers;
    std::size_t m_next = 0;
};

// Building the frames writes hundreds of megabytes, so the set in use is kept across the runs of a
// benchmark and its repetitions.
CameraFrames& Frames(GstVideoFormat format, const FrameSize& size)
{
    static std::unique_ptr<CameraFrames> frames;
    static std::string key;
    const std::string wanted = std::to_string(format) + "/" + size.name;
    if (!frames || key != wanted) {
        frames.reset();
        frames = std::make_unique<CameraFrames>(format, size);
        key = wanted;
    }
    return *frames;
}

void ProcessCpuCounter(benchmark::State& state, std::int64_t cpuBefore)
{
    state.counters["process_cpu_per_frame_us"] = benchmark::Counter(
        static_cast<double>(KorosBench::ProcessCpuNanoseconds() - cpuBefore) / 1000, benchmark::Counter::kAvgIterations);
}

// Four deliveries to warm up (each must give what `delivered` accepts, else the benchmark is skipped with
// `failure`), then one delivery per iteration, with the process's CPU per frame.
template<class Deliver, class Delivered>
void TimeDeliveries(benchmark::State& state, Deliver deliver, Delivered delivered, const char* failure)
{
    for (int i = 0; i < 4; ++i) {
        if (!delivered(deliver().get())) {
            state.SkipWithError(failure);
            return;
        }
    }
    const std::int64_t cpu = KorosBench::ProcessCpuNanoseconds();
    for (auto _ : state) {
        GstHandle<GstSample> sample = deliver();
        benchmark::DoNotOptimize(sample.get());
    }
    ProcessCpuCounter(state, cpu);
}

// The reference: one BGRA frame copied from memory out of the cache into one recycled destination,
// the least any delivery of a fresh frame costs.
void BgraCopy(benchmark::State& state, FrameSize size)
{
    const std::size_t bytes = size.bgraBytes();
    static std::unique_ptr<FrameCopyRegion> source;
    if (!source || source->slot(1) - source->slot(0) != static_cast<std::ptrdiff_t>(bytes)) {
        source.reset();
        source = std::make_unique<FrameCopyRegion>(bytes, ColdBytes());
    }
    std::vector<unsigned char> destination(bytes, 1);
    std::size_t slot = 0;
    const std::int64_t cpu = KorosBench::ProcessCpuNanoseconds();
    for (auto _ : state) {
        std::memcpy(destination.data(), source->slot(slot++), bytes);
        benchmark::ClobberMemory();
    }
    ProcessCpuCounter(state, cpu);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// appsrc ! [jpegdec !] videoconvert ! appsink, fed and drained by the benchmark thread one frame at a
// time, as the capture pipeline's video branch runs: videoconvert converts into buffers of its own pool
// to the appsink's caps (BGRA; or passes through what BgraConversion then converts on this thread, as
// the reader does).
class Branch {
public:
    Branch(GstCaps* input, bool decode, const char* sinkCaps, unsigned threads)
    {
        const std::string description = std::string("appsrc name=source is-live=false format=time ! ")
            + (decode ? "jpegdec ! " : "") + "videoconvert name=convert ! appsink name=sink sync=false";
        GError* error = nullptr;
        m_pipeline = GstHandle<GstElement>::adopt(gst_parse_launch(description.c_str(), &error));
        if (!m_pipeline) {
            m_failure = error ? error->message : "the pipeline could not be made";
            g_clear_error(&error);
            return;
        }
        m_source = GstHandle<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "source"));
        m_sink = GstHandle<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "sink"));
        auto convert = GstHandle<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "convert"));
        auto caps = GstHandle<GstCaps>::adopt(gst_caps_from_string(sinkCaps));
        g_object_set(m_source.get(), "caps", input, nullptr);
        g_object_set(m_sink.get(), "caps", caps.get(), nullptr);
        g_object_set(convert.get(), "n-threads", threads, nullptr);
        gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
    }

    ~Branch()
    {
        if (m_pipeline) {
            gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        }
    }

    Branch(const Branch&) = delete;
    Branch& operator=(const Branch&) = delete;

    const std::string& failure() const { return m_failure; }

    GstHandle<GstSample> pass(GstBuffer* buffer)
    {
        gst_app_src_push_buffer(GST_APP_SRC(m_source.get()), gst_buffer_ref(buffer));
        return GstHandle<GstSample>::adopt(gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink.get()), 10 * GST_SECOND));
    }

private:
    std::string m_failure;
    GstHandle<GstElement> m_pipeline;
    GstHandle<GstElement> m_source;
    GstHandle<GstElement> m_sink;
};

bool IsBgra(GstSample* sample)
{
    GstVideoInfo info;
    return sample && gst_video_info_from_caps(&info, gst_sample_get_caps(sample))
        && GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGRA;
}

enum class Converter { Videoconvert, Libyuv };

// One camera frame through the video branch to a BGRA sample, released at once (the memory goes back to
// the pool it came from).
void Delivery(benchmark::State& state, GstVideoFormat format, FrameSize size, Converter converter, unsigned threads)
{
    CameraFrames& frames = Frames(format, size);
    const std::string accepted = converter == Converter::Libyuv ? "video/x-raw, format={ BGRA, YUY2, NV12, I420 }"
                                                                 : "video/x-raw, format=BGRA";
    Branch branch(frames.caps(), false, accepted.c_str(), threads);
    if (!branch.failure().empty()) {
        state.SkipWithError(branch.failure().c_str());
        return;
    }
    BgraConversion conversion;
    const auto deliver = [&] {
        GstHandle<GstSample> sample = branch.pass(frames.next());
        return converter == Converter::Libyuv && sample ? conversion.convert(sample.get()) : sample;
    };
    TimeDeliveries(state, deliver, IsBgra, "the branch delivered no BGRA frame");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size.bgraBytes()));
}

// The conversion alone, on the calling thread, without the pipeline around it.
void LibyuvAlone(benchmark::State& state, GstVideoFormat format, FrameSize size)
{
    CameraFrames& frames = Frames(format, size);
    BgraConversion conversion;
    const auto convert = [&] {
        const auto sample = GstHandle<GstSample>::adopt(gst_sample_new(frames.next(), frames.caps(), nullptr, nullptr));
        return conversion.convert(sample.get());
    };
    if (!IsBgra(convert().get())) {
        state.SkipWithError("the conversion failed");
        return;
    }
    for (auto _ : state) {
        GstHandle<GstSample> converted = convert();
        benchmark::DoNotOptimize(converted.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size.bgraBytes()));
}

// JPEG frames of the size, encoded once by jpegenc from videotestsrc (4:2:0, quality 85).
std::vector<GstHandle<GstBuffer>> JpegFrames(const FrameSize& size, GstHandle<GstCaps>& caps)
{
    const std::string description = "videotestsrc num-buffers=8 pattern=ball ! video/x-raw, format=I420, width="
        + std::to_string(size.width) + ", height=" + std::to_string(size.height)
        + ", framerate=30/1 ! jpegenc quality=85 ! appsink name=sink sync=false";
    GError* error = nullptr;
    auto pipeline = GstHandle<GstElement>::adopt(gst_parse_launch(description.c_str(), &error));
    g_clear_error(&error);
    std::vector<GstHandle<GstBuffer>> buffers;
    if (!pipeline) {
        return buffers;
    }
    auto sink = GstHandle<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    while (auto sample = GstHandle<GstSample>::adopt(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND))) {
        caps = GstHandle<GstCaps>::retained(gst_sample_get_caps(sample.get()));
        buffers.push_back(GstHandle<GstBuffer>::retained(gst_sample_get_buffer(sample.get())));
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return buffers;
}

enum class JpegPath { VideoconvertToBgra, LibyuvFromI420 };

// A camera that sends JPEG: jpegdec, then videoconvert to BGRA (what the source did), or I420 passed
// through and converted by libyuv (what it does now). jpegdec cannot write BGRA itself: it decodes
// YCbCr JPEG to I420 only (BGRx caps do not negotiate).
void JpegDelivery(benchmark::State& state, FrameSize size, JpegPath path)
{
    GstHandle<GstCaps> caps;
    const std::vector<GstHandle<GstBuffer>> jpegs = JpegFrames(size, caps);
    if (jpegs.empty() || !caps) {
        state.SkipWithError("jpegenc made no frames");
        return;
    }
    const char* sinkCaps = path == JpegPath::VideoconvertToBgra ? "video/x-raw, format=BGRA"
                                                                : "video/x-raw, format={ BGRA, YUY2, NV12, I420 }";
    Branch branch(caps.get(), true, sinkCaps, 1);
    if (!branch.failure().empty()) {
        state.SkipWithError(branch.failure().c_str());
        return;
    }
    BgraConversion conversion;
    std::size_t next = 0;
    const auto deliver = [&] {
        GstHandle<GstSample> sample = branch.pass(jpegs[next++ % jpegs.size()].get());
        return path == JpegPath::LibyuvFromI420 && sample ? conversion.convert(sample.get()) : sample;
    };
    TimeDeliveries(state, deliver, [](GstSample* sample) { return sample != nullptr; }, "the branch delivered nothing");
}

const char* FormatName(GstVideoFormat format)
{
    return gst_video_format_to_string(format);
}

} // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    const bool jpeg = gst_element_factory_find("jpegdec") && gst_element_factory_find("jpegenc");
    for (const FrameSize& size : SIZES) {
        const std::string name(size.name);
        benchmark::RegisterBenchmark(("bgra_copy/" + name).c_str(), BgraCopy, size)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
        for (const GstVideoFormat format : {GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_NV12}) {
            const std::string prefix = std::string(FormatName(format)) + "/" + name;
            benchmark::RegisterBenchmark(("delivery/libyuv/" + prefix).c_str(), Delivery, format, size,
                                         Converter::Libyuv, 1u)
                ->Unit(benchmark::kMicrosecond)->UseRealTime();
            for (const unsigned threads : {1u, 2u}) {
                benchmark::RegisterBenchmark(
                    ("delivery/videoconvert/" + prefix + "/threads:" + std::to_string(threads)).c_str(), Delivery, format,
                    size, Converter::Videoconvert, threads)
                    ->Unit(benchmark::kMicrosecond)->UseRealTime();
            }
            benchmark::RegisterBenchmark(("conversion/libyuv/" + prefix).c_str(), LibyuvAlone, format, size)
                ->Unit(benchmark::kMicrosecond)->UseRealTime();
        }
        if (jpeg) {
            benchmark::RegisterBenchmark(("jpeg/videoconvert/" + name).c_str(), JpegDelivery, size,
                                         JpegPath::VideoconvertToBgra)
                ->Unit(benchmark::kMicrosecond)->UseRealTime();
            benchmark::RegisterBenchmark(("jpeg/libyuv/" + name).c_str(), JpegDelivery, size, JpegPath::LibyuvFromI420)
                ->Unit(benchmark::kMicrosecond)->UseRealTime();
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
