/*
 * Holds a block of audio bytes with its sample description and a timestamp, under an intrusive
 * reference count. CreateByBuffer checks the input before it constructs the object, and the
 * Release that brings the count to zero deletes it.
 */
#include <Proc/DataAudioFF.h>

#include <Exception.h>

#include <boost/throw_exception.hpp>

#include <stdexcept>

namespace Pellix::Proc {

SP<IDataAudio> DataAudioFF::CreateByBuffer(const Conf::SampleInfo& info, const void* data, std::size_t size)
{
    // A null pointer passes with size 0, because adding 0 to null is valid C++ and gives the
    // constructor an empty range.
    if (data == nullptr && size != 0) {
        BOOST_THROW_EXCEPTION(AddStack(std::invalid_argument("Audio buffer without data")));
    }
    return SP<IDataAudio>(new DataAudioFF(info, data, size));
}

DataAudioFF::DataAudioFF(const Conf::SampleInfo& info, const void* data, std::size_t size)
    : m_info(info)
    , m_bytes(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size)
{
}

std::int32_t DataAudioFF::AddRef() const
{
    return m_refCount.AddRefImpl();
}

std::int32_t DataAudioFF::GetRefCount() const
{
    return m_refCount.GetRefCountImpl();
}

std::int32_t DataAudioFF::Release() const
{
    // Kept in a local because no member may be read after delete this.
    const std::int32_t remaining = m_refCount.ReleaseImpl();
    if (remaining == 0) {
        delete this;
    }
    return remaining;
}

void DataAudioFF::SetTimestamp(std::int64_t timestamp)
{
    m_timestamp = timestamp;
}

std::int64_t DataAudioFF::GetTimestamp() const
{
    return m_timestamp;
}

Conf::SampleInfo DataAudioFF::GetSampleInfo() const
{
    return m_info;
}

const unsigned char* DataAudioFF::GetData() const
{
    return m_bytes.data();
}

std::size_t DataAudioFF::GetSize() const
{
    return m_bytes.size();
}

} // namespace Pellix::Proc
