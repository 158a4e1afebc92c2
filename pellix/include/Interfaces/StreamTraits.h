#pragma once

#include <Conf/IFormatCodecAudio.h>
#include <Conf/IFormatCodecVideo.h>
#include <Interfaces/Koros.h>
#include <Proc/IDataAudio.h>
#include <Proc/IDataVideo.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>

namespace Koros {

// The frame type and the format-and-codec type that go with a stream type.
template<class T>
struct StreamTraits;

template<>
struct StreamTraits<Proc::IStreamAudio> {
    using DataType = Proc::IDataAudio;
    using FormatCodecType = Conf::IFormatCodecAudio;
};

template<>
struct StreamTraits<Proc::IStreamVideo> {
    using DataType = Proc::IDataVideo;
    using FormatCodecType = Conf::IFormatCodecVideo;
};

template<class T>
using StreamData = typename StreamTraits<T>::DataType;

template<class T>
using StreamFormatCodec = typename StreamTraits<T>::FormatCodecType;

} // namespace Koros
