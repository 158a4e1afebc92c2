// Records the first camera and microphone into one file (raw video and PCM in NUT): record [OUT.nut] [SECONDS]
#include <Interfaces/BackEndLibrary.h>
#include <Interfaces/BackEndLog.h>
#include <Interfaces/CaptureRegistry.h>
#include <Interfaces/IStreamProvider.h>
#include <Time/MonotonicChronometer.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

using namespace Koros;
constexpr AVRational MICROSECONDS{1, 1000000}; // the unit of capture time stamps

// Opens the file's streams at the start (session queue), writes each frame as a packet (capture queues).
class Recorder final : public ICaptureSessionObserver,
                       public ICaptureStreamObserver<Proc::IDataVideo>,
                       public ICaptureStreamObserver<Proc::IDataAudio> {
public:
    explicit Recorder(const std::string& path)
    {
        // The order matters: avio_open stores into m_file->pb, so the context must exist first.
        // The container is NUT whatever the extension of the path.
        if (avformat_alloc_output_context2(&m_file, nullptr, "nut", path.c_str()) < 0 ||
            avio_open(&m_file->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
            throw std::runtime_error("cannot write " + path);
        }
    }
    ~Recorder() override
    {
        // A trailer may only follow a header that was written; it also flushes the packets still
        // held for interleaving. No lock is taken here, so callbacks must be over by now, which is
        // what ReleaseStreams is for.
        if (m_started) {
            av_write_trailer(m_file);
        }
        avio_closep(&m_file->pb);
        avformat_free_context(m_file);
    }
    void OnSessionStarted(const ICaptureSessionObservable*, const SP<IStreamProvider<Proc::IStreamAudio>>& audio,
                          const SP<IStreamProvider<Proc::IStreamVideo>>& video) override
    {
        // Held to the end of the method: a frame delivered as soon as its stream is taken waits in
        // Write until the header is written or has failed.
        const std::lock_guard lock(m_mutex);
        m_video = video ? video->GetStream("record", this) : nullptr;
        m_audio = audio ? audio->GetStream("record", this) : nullptr;
        // The file is laid out for both media. With one lacking, m_started stays false and Write
        // drops whatever the other delivers.
        if (!m_video || !m_audio) {
            return;
        }
        // The order of the two NewStream calls fixes the indexes, video 0 and audio 1, that the
        // OnFrame methods pass to Write.
        AVCodecParameters* const picture = NewStream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_RAWVIDEO);
        picture->width = m_video->GetFormatCodec()->GetFrameInfo().width;
        picture->height = m_video->GetFormatCodec()->GetFrameInfo().height;
        const Pellix::PixFmt format = m_video->GetFormatCodec()->GetPixelFormat();
        const AVPixelFormat same = format == Pellix::PIX_FMT_BGRA ? AV_PIX_FMT_BGRA : format == Pellix::PIX_FMT_RGB24 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_ARGB;
        picture->format = same;
        picture->codec_tag = avcodec_pix_fmt_to_codec_tag(same); // NUT names raw pixel formats by tag
        const Conf::SampleInfo sound = m_audio->GetFormatCodec()->GetSampleInfo();
        AVCodecParameters* const samples = NewStream(
            AVMEDIA_TYPE_AUDIO, sound.format == Conf::SAMPLE_FMT_FLT ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_S16LE);
        samples->sample_rate = sound.sampleRate;
        av_channel_layout_default(&samples->ch_layout, sound.channels);
        // Set last, as it opens the gate for Write. Writing the header may also replace the time
        // base asked for in NewStream.
        m_started = avformat_write_header(m_file, nullptr) >= 0;
    }
    void OnSessionError(const ICaptureSessionObservable*, ErrorType error) override { std::cerr << "error " << error << '\n'; }
    void OnSessionStopped(const ICaptureSessionObservable*) override {}
    void OnFrame(const SP<const Proc::IDataVideo>& frame) override
    {
        const Proc::Details::PlaneTemplate<true> plane = frame->GetPlane(0);
        std::string rows; // top row first, without padding
        for (std::size_t row = 0; row < plane.height; ++row) {
            // In a bottom-up plane of 4 rows, row 0 is read from memory row 3 and row 3 from
            // memory row 0. The stride steps between rows, while plane.width is the number of
            // bytes kept of each.
            const long memoryRow = static_cast<long>(plane.bottomUp ? plane.height - 1 - row : row);
            rows.append(reinterpret_cast<const char*>(plane.data + plane.offset) + memoryRow * plane.stride, plane.width);
        }
        // The rows were packed without the lock, so audio can be written meanwhile; Write takes it
        // only for the packet itself.
        Write(0, frame->GetTimestamp(), rows.data(), rows.size());
    }
    void OnFrame(const SP<const Proc::IDataAudio>& frame) override { Write(1, frame->GetTimestamp(), frame->GetData(), frame->GetSize()); }
    void OnFrameSkipped(const SP<const Proc::IDataVideo>&) override {} void OnFrameSkipped(const SP<const Proc::IDataAudio>&) override {}
    void OnDecodeError() override {} void OnTerminate() override {}
    // Each last release waits for a callback in flight, so it runs once the lock is given back.
    void ReleaseStreams()
    {
        // On return the lock goes first, then the two handles. A callback in flight may be waiting
        // for m_mutex in Write, so releasing a handle under the lock could wait for ever.
        SP<Proc::IStreamVideo> video; // declared before the lock: released after it
        SP<Proc::IStreamAudio> audio;
        const std::lock_guard lock(m_mutex);
        video = std::move(m_video);
        audio = std::move(m_audio);
    }

private:
    AVCodecParameters* NewStream(AVMediaType type, AVCodecID codec)
    {
        // The stream belongs to m_file and is freed with it.
        AVStream* const stream = avformat_new_stream(m_file, nullptr);
        stream->time_base = MICROSECONDS;
        stream->codecpar->codec_type = type;
        stream->codecpar->codec_id = codec;
        return stream->codecpar;
    }
    void Write(int index, std::int64_t stamp, const void* data, std::size_t size)
    {
        // Video and audio arrive on different queues, but one muxer context must not be used by
        // two threads at once.
        const std::lock_guard lock(m_mutex);
        // The first frame of either medium sets the zero for both, which keeps their offset: video
        // at 5000000 and then audio at 5020000 become 0 and 20000 microseconds.
        m_origin = m_origin == AV_NOPTS_VALUE ? stamp : m_origin;
        AVPacket* packet = av_packet_alloc();
        // A frame stamped before the origin would get a negative time and is dropped. The
        // allocation comes last, so it is made only for a frame that will be written.
        if (m_started && stamp >= m_origin && av_new_packet(packet, static_cast<int>(size)) == 0) {
            std::memcpy(packet->data, data, size);
            packet->stream_index = index;
            // Uses the time base the stream has after the header: at 1/48000, 20000 microseconds
            // become 960. Raw frames are not reordered, so decoding and presentation times are
            // equal.
            packet->pts = packet->dts = av_rescale_q(stamp - m_origin, MICROSECONDS, m_file->streams[index]->time_base);
            // Takes over the packet's data and leaves the packet blank, so the free below releases
            // just the shell.
            av_interleaved_write_frame(m_file, packet);
        }
        av_packet_free(&packet);
    }
    std::mutex m_mutex;
    AVFormatContext* m_file = nullptr;
    SP<Proc::IStreamVideo> m_video;
    SP<Proc::IStreamAudio> m_audio;
    bool m_started = false;
    std::int64_t m_origin = AV_NOPTS_VALUE;
};
int main(int argc, char** argv)
{
    BackEndLog::SetSink(BackEndLog::StderrSink());
    try {
        const BackEndLibrary library = BackEndLibrary::Named("KorosAVF");
        CaptureRegistry registry;
        library.RegisterInto(registry);
        const std::string implName = registry.GetImplNames().at(0);
        const SP<IDeviceMonitor> monitor = registry.GetDeviceMonitorFactory(implName)(SP<IDeviceListener>());
        std::vector<CaptureUnit<ICaptureDevice, ICaptureSettings>> units;
        for (const int type : {CaptureType::CAPTURE_VIDEO, CaptureType::CAPTURE_AUDIO}) {
            for (const SP<ICaptureDevice>& device : monitor->availableDevices(type)) {
                if (device->GetSupportedCaptureType() == type) { // a camera or a microphone, not a muxed device
                    // One unit per medium, from the first device that fits; a medium without such
                    // a device adds none.
                    units.emplace_back(device, device->GetAvailableSettings(type).at(0));
                    break;
                }
            }
        }
        // Opened before the session exists, so a path that cannot be written ends the program
        // before capture starts. Being declared first, it also outlives the session that calls it.
        Recorder recorder(argc > 1 ? argv[1] : "recording.nut");
        const SP<ICaptureSession> session = registry.GetCaptureSessionFactory(implName)(
            CaptureSessionInitializer{units, SystemSettings(), std::make_shared<Time::MonotonicChronometer>()});
        session->run(&recorder);
        // This thread only waits, as the callbacks do the writing. Fractions work: 0.5 records for
        // half a second.
        std::this_thread::sleep_for(std::chrono::duration<double>(argc > 2 ? std::stod(argv[2]) : 2.0));
        session->shutdown();
        // Must come before the recorder is destroyed: it waits for callbacks in flight, after
        // which the destructor can write the trailer undisturbed.
        recorder.ReleaseStreams();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
