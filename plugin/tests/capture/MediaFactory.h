/*
 * Lets a test templated on the stream type build a frame and a codec description without naming
 * the medium. The stream type picks a specialization, and both specializations offer the same two
 * static calls. The primary template is only declared, so any other stream type fails to compile.
 */
#pragma once

#include <Conf/IFormatCodecAudio.h>
#include <Conf/IFormatCodecVideo.h>
#include <Conf/SampleInfo.h>
#include <PixFmt.h>
#include <Proc/DataAudioFF.h>
#include <Proc/DataVideoFF.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>

#include <cstdint>

namespace KorosTest {

// Makes frames and descriptions of one stream type, for tests that run for both media.
template<class T>
struct MediaFactory;

template<>
struct MediaFactory<Pellix::Proc::IStreamAudio> {
    static Pellix::SP<Pellix::Proc::IDataAudio> Frame()
    {
        const std::uint8_t bytes[4] = {1, 2, 3, 4};
        // The length passed is 4: sizeof sees the whole array here, not a pointer.
        return Pellix::Proc::DataAudioFF::CreateByBuffer(Pellix::Conf::SampleInfo{}, bytes, sizeof(bytes));
    }
    static Pellix::SP<Pellix::Conf::IFormatCodecAudio> Description() { return Pellix::Conf::IFormatCodecAudio::Create(); }
};

template<>
struct MediaFactory<Pellix::Proc::IStreamVideo> {
    static Pellix::SP<Pellix::Proc::IDataVideo> Frame()
    {
        return Pellix::Proc::DataVideoFF::Create(Pellix::PIX_FMT_BGRA, Pellix::Conf::FrameInfo{2, 2, 1, 1});
    }
    static Pellix::SP<Pellix::Conf::IFormatCodecVideo> Description() { return Pellix::Conf::IFormatCodecVideo::Create(); }
};

} // namespace KorosTest
