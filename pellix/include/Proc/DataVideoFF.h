#pragma once

#include <Conf/FrameInfo.h>
#include <Pellix/Export.h>
#include <Pellix/RefCountImpl.h>
#include <PixFmt.h>
#include <Proc/IDataVideo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace Pellix::Proc {

namespace Details {

// Plane storage comes from calloc: fresh pages the kernel maps are zero already, so a new plane's
// zeroing costs nothing (a zero-initialising new writes every byte first).
struct FreeStorage {
    void operator()(unsigned char* bytes) const noexcept { std::free(bytes); }
};

} // namespace Details

// A single-plane video frame in a packed pixel format, with storage of its own. Rows are padded to a
// multiple of ROW_ALIGNMENT bytes.
//
// Storage of a released frame is kept (by default up to DEFAULT_RECYCLED_PLANES planes and
// DEFAULT_RECYCLED_BYTES bytes in all; see KeepRecycledStorageFor) and handed to the next frame of the
// same pixel format, width and height. New storage starts
// zeroed; recycled storage still holds the released frame's pixels in its visible area, so whoever
// creates a frame writes every byte of its plane before handing the frame on (the capture conversion
// copies every row in full). The padding beyond each row's width is zero either way.
class PELLIX_API DataVideoFF final : public virtual IDataVideo {
public:
    static constexpr std::size_t ROW_ALIGNMENT = 64;
    static constexpr std::size_t MAX_PLANE_BYTES = std::size_t{1} << 30;
    static constexpr std::size_t DEFAULT_RECYCLED_PLANES = 8;
    static constexpr std::size_t DEFAULT_RECYCLED_BYTES = std::size_t{160} << 20;
    // Beyond a consumer's queue: the frame being filled, the one being consumed, and one a consumer
    // keeps aside (the last frame it saw).
    static constexpr std::size_t PLANES_BEYOND_QUEUE = 3;

    // Raises std::invalid_argument for a format without a pixel size, a width or height that is not
    // positive, or a plane larger than MAX_PLANE_BYTES.
    static SP<IDataVideo> Create(PixFmt format, const Conf::FrameInfo& info);

    // Frees the storage kept for recycling (for instance once capture has stopped).
    static void ReleaseRecycledStorage() noexcept;

    // For a consumer that queues up to queuedBytes of frames of this format and size (counted as their
    // pixels' bytes, without row padding): keeps as many
    // released planes as that queue holds plus PLANES_BEYOND_QUEUE (never fewer planes or bytes than
    // the defaults, which a queue of no bytes restores). A consumer that lags and then catches up
    // gives its frames back here instead of freeing them, so the next lag reuses them rather than
    // faulting fresh pages on the capture thread, and memory stays at what the queue may hold.
    // Process-wide, so for one consumer at a time. Raises std::invalid_argument as Create does.
    static void KeepRecycledStorageFor(PixFmt format, const Conf::FrameInfo& info, std::size_t queuedBytes);

    std::int32_t AddRef() const override;
    std::int32_t GetRefCount() const override;
    std::int32_t Release() const override;

    void SetTimestamp(std::int64_t timestamp) override;
    std::int64_t GetTimestamp() const override;
    void SetDuration(std::int64_t duration) override;
    std::int64_t GetDuration() const override;
    PixFmt GetPixelFormat() const override;
    Conf::FrameInfo GetFrameInfo() const override;
    Details::PlaneTemplate<false> GetPlane(int index) override;
    Details::PlaneTemplate<true> GetPlane(int index) const override;
    int GetPlaneCount() const override;

private:
    DataVideoFF(PixFmt format, const Conf::FrameInfo& info, std::size_t rowBytes, std::size_t stride);
    // Gives the storage back for recycling.
    ~DataVideoFF() override;

    RefCountImpl m_refCount;
    PixFmt m_format;
    Conf::FrameInfo m_info;
    std::size_t m_rowBytes;
    std::size_t m_stride;
    std::unique_ptr<unsigned char[], Details::FreeStorage> m_storage;
    std::int64_t m_timestamp = NO_TIMESTAMP;
    std::int64_t m_duration = NO_TIMESTAMP;
};

} // namespace Pellix::Proc
