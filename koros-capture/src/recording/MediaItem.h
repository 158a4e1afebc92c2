#pragma once

#include <Pellix/IRefCountable.h>
#include <Proc/IDataAudio.h>
#include <Proc/IDataVideo.h>

namespace KorosCapture {

// A captured frame or audio buffer on its way to the file; exactly one of the two is set. The capture
// hands out a new object per frame, so holding the handle keeps the media without copying it.
struct MediaItem {
    Pellix::SP<const Pellix::Proc::IDataVideo> video;
    Pellix::SP<const Pellix::Proc::IDataAudio> audio;
};

} // namespace KorosCapture
