/*
 * Builds the media the tests feed through the pipeline: frames painted by a callback and audio
 * blocks of one constant value, both stamped by the caller.
 */
#include "fakes/Fakes.h"

#include <array>
#include <cstring>

namespace KorosCapture::Testing {

Pellix::SP<Pellix::Proc::IDataVideo> MakeFrame(int width, int height, std::int64_t stampUs,
                                               const std::function<std::array<unsigned char, 4>(int, int)>& pixel)
{
    Pellix::SP<Pellix::Proc::IDataVideo> frame =
        Pellix::Proc::DataVideoFF::Create(Pellix::PIX_FMT_BGRA, Pellix::Conf::FrameInfo{width, height, 1, 1});
    const Pellix::Proc::Details::PlaneTemplate<false> plane = frame->GetPlane(0);
    for (int y = 0; y < height; ++y) {
        // Each row is looked up through the plane, so padding between rows does not matter; within
        // a row a pixel takes four bytes.
        unsigned char* const row = plane.Row(static_cast<std::size_t>(y));
        for (int x = 0; x < width; ++x) {
            const std::array<unsigned char, 4> value = pixel(x, y);
            std::memcpy(row + 4 * x, value.data(), 4);
        }
    }
    frame->SetTimestamp(stampUs);
    // About 30 fps; a caller with another rate sets the duration afterwards, as FakeSession does.
    frame->SetDuration(33333);
    return frame;
}

Pellix::SP<Pellix::Proc::IDataAudio> MakeAudio(int sampleRate, int channels, int frames, std::int64_t stampUs,
                                               std::int16_t value)
{
    // One value per channel and sample frame: 960 frames in stereo are 1920 samples, or 3840
    // bytes.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames * channels), value);
    const Pellix::Conf::SampleInfo info{sampleRate, channels, Pellix::Conf::SAMPLE_FMT_S16, 2};
    Pellix::SP<Pellix::Proc::IDataAudio> audio =
        Pellix::Proc::DataAudioFF::CreateByBuffer(info, samples.data(), samples.size() * sizeof(std::int16_t));
    audio->SetTimestamp(stampUs);
    return audio;
}

} // namespace KorosCapture::Testing
