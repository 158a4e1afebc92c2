/*
 * Builds reference-counted video frames whose pixels lie in one padded plane. LayoutOf validates
 * the format and size and works out the row length and stride; Create passes these to the
 * constructor, which takes a recycled block from PlaneStoragePool::Frames() or allocates a new
 * one. The last Release runs the destructor, which gives the block back under the same key.
 * KeepRecycledStorageFor and ReleaseRecycledStorage tune and empty that shared pool.
 */
#include <Proc/DataVideoFF.h>

#include "PlaneStoragePool.h"

#include <Exception.h>

#include <boost/throw_exception.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace Pellix::Proc {

namespace {

struct PlaneLayout {
    std::size_t rowBytes;
    std::size_t stride;
};

PlaneLayout LayoutOf(PixFmt format, const Conf::FrameInfo& info)
{
    const std::size_t pixelBytes = BytesPerPixel(format);
    if (pixelBytes == 0) {
        BOOST_THROW_EXCEPTION(AddStack(std::invalid_argument("Video frame with an unsupported pixel format")));
    }
    if (info.width <= 0 || info.height <= 0) {
        BOOST_THROW_EXCEPTION(AddStack(std::invalid_argument("Video frame with a size that is not positive")));
    }
    // int32 sizes times a small pixel size cannot overflow size_t; only the total needs a limit.
    const std::size_t rowBytes = static_cast<std::size_t>(info.width) * pixelBytes;
    constexpr std::size_t alignment = DataVideoFF::ROW_ALIGNMENT;
    // Rounds up to the next multiple of the alignment. Were it 64, a row of 300 bytes would get
    // (300 + 63) / 64 = 5 units, a stride of 320.
    const std::size_t stride = (rowBytes + alignment - 1) / alignment * alignment;
    // Dividing the limit avoids a product that could overflow. Once this passes, stride * height
    // is at most MAX_PLANE_BYTES, so the later multiplications need no check.
    if (stride > DataVideoFF::MAX_PLANE_BYTES / static_cast<std::size_t>(info.height)) {
        BOOST_THROW_EXCEPTION(AddStack(std::invalid_argument("Video frame too large")));
    }
    return {rowBytes, stride};
}

} // namespace

SP<IDataVideo> DataVideoFF::Create(PixFmt format, const Conf::FrameInfo& info)
{
    const PlaneLayout layout = LayoutOf(format, info);
    return SP<IDataVideo>(new DataVideoFF(format, info, layout.rowBytes, layout.stride));
}

void DataVideoFF::KeepRecycledStorageFor(PixFmt format, const Conf::FrameInfo& info, std::size_t queuedBytes)
{
    const PlaneLayout layout = LayoutOf(format, info);
    // Zero restores the default limits, though a bad format or size has already thrown in
    // LayoutOf.
    if (queuedBytes == 0) {
        PlaneStoragePool::Frames().SetLimits(DEFAULT_RECYCLED_PLANES, DEFAULT_RECYCLED_BYTES);
        return;
    }
    const auto height = static_cast<std::size_t>(info.height);
    const std::size_t planeBytes = layout.stride * height;
    // The queue is measured in visible bytes, without row padding. For 1920x1080 BGRA a frame has
    // 8,294,400 of them, so 82,944,000 queued bytes give 10 planes plus PLANES_BEYOND_QUEUE. The
    // byte limit below counts whole strides, since that is what the pool stores.
    const std::size_t planes =
        std::max(DEFAULT_RECYCLED_PLANES, queuedBytes / (layout.rowBytes * height) + PLANES_BEYOND_QUEUE);
    PlaneStoragePool::Frames().SetLimits(planes, std::max(DEFAULT_RECYCLED_BYTES, planes * planeBytes));
}

// The pool key leaves out the stride because LayoutOf derives it from format and width; equal keys
// therefore mean blocks of equal length.
DataVideoFF::DataVideoFF(PixFmt format, const Conf::FrameInfo& info, std::size_t rowBytes, std::size_t stride)
    : m_format(format)
    , m_info(info)
    , m_rowBytes(rowBytes)
    , m_stride(stride)
    , m_storage(PlaneStoragePool::Frames().Take({format, info.width, info.height}))
{
    const auto height = static_cast<std::size_t>(info.height);
    if (!m_storage) {
        // A new block is zeroed whole, so it can skip the padding loop below. A recycled block
        // still shows the former frame's pixels until the creator overwrites them.
        m_storage.reset(static_cast<unsigned char*>(std::calloc(stride * height, 1)));
        if (!m_storage) {
            throw std::bad_alloc();
        }
        return;
    }
    // Only the visible area is the creator's to write; padding a former owner wrote past the plane's
    // width is not left behind.
    if (stride > rowBytes) {
        for (std::size_t row = 0; row < height; ++row) {
            std::memset(m_storage.get() + row * stride + rowBytes, 0, stride - rowBytes);
        }
    }
}

DataVideoFF::~DataVideoFF()
{
    // Key and byte count must match what the constructor used, or a later frame would take a block
    // of the wrong length.
    PlaneStoragePool::Frames().Give({m_format, m_info.width, m_info.height}, std::move(m_storage),
                                    m_stride * static_cast<std::size_t>(m_info.height));
}

void DataVideoFF::ReleaseRecycledStorage() noexcept
{
    PlaneStoragePool::Frames().Clear();
}

std::int32_t DataVideoFF::AddRef() const
{
    return m_refCount.AddRefImpl();
}

std::int32_t DataVideoFF::GetRefCount() const
{
    return m_refCount.GetRefCountImpl();
}

std::int32_t DataVideoFF::Release() const
{
    const std::int32_t remaining = m_refCount.ReleaseImpl();
    if (remaining == 0) {
        delete this;
    }
    return remaining;
}

void DataVideoFF::SetTimestamp(std::int64_t timestamp)
{
    m_timestamp = timestamp;
}

std::int64_t DataVideoFF::GetTimestamp() const
{
    return m_timestamp;
}

void DataVideoFF::SetDuration(std::int64_t duration)
{
    m_duration = duration;
}

std::int64_t DataVideoFF::GetDuration() const
{
    return m_duration;
}

PixFmt DataVideoFF::GetPixelFormat() const
{
    return m_format;
}

Conf::FrameInfo DataVideoFF::GetFrameInfo() const
{
    return m_info;
}

// The returned view points into m_storage, so it must not be used after the frame is released. Its
// width is in bytes, not pixels.
Details::PlaneTemplate<false> DataVideoFF::GetPlane(int index)
{
    if (index != 0) {
        BOOST_THROW_EXCEPTION(AddStack(std::out_of_range("No such video plane")));
    }
    return {m_storage.get(), static_cast<long>(m_stride), m_rowBytes, static_cast<std::size_t>(m_info.height)};
}

Details::PlaneTemplate<true> DataVideoFF::GetPlane(int index) const
{
    if (index != 0) {
        BOOST_THROW_EXCEPTION(AddStack(std::out_of_range("No such video plane")));
    }
    return {m_storage.get(), static_cast<long>(m_stride), m_rowBytes, static_cast<std::size_t>(m_info.height)};
}

int DataVideoFF::GetPlaneCount() const
{
    return 1;
}

} // namespace Pellix::Proc
