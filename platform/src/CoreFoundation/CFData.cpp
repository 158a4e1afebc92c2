/*
 * Holds bytes either as a private copy or as a view into memory that another object keeps alive. A
 * view retains that owner until the data is destroyed.
 */
#include "Platform/CoreFoundation/CFData.h"

#include <cstring>

CFData::~CFData()
{
    if (m_owner) {
        m_owner->release();
    }
}

// Null bytes with a positive length give zeroed storage, as make_unique clears the array. A zero
// length leaves the byte pointer null.
CFData* CFData::createCopy(const std::uint8_t* bytes, std::size_t length)
{
    auto* data = new CFData();
    if (length > 0) {
        data->m_storage = std::make_unique<std::uint8_t[]>(length);
        if (bytes) {
            std::memcpy(data->m_storage.get(), bytes, length);
        }
    }
    data->m_bytes = data->m_storage.get();
    data->m_length = length;
    return data;
}

CFData* CFData::createSharing(const std::uint8_t* bytes, std::size_t length, const NSObject* owner)
{
    auto* data = new CFData();
    data->m_bytes = bytes;
    data->m_length = length;
    data->m_owner = owner;
    if (owner) {
        owner->retain();
    }
    return data;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length)
{
    // A negative length must stop here, because the cast to size_t would make it enormous.
    if (length < 0 || (!bytes && length > 0)) {
        return nullptr;
    }
    return CFData::createCopy(bytes, static_cast<std::size_t>(length));
}

const std::uint8_t* CFDataGetBytePtr(CFDataRef data)
{
    return data ? data->bytes() : nullptr;
}

CFIndex CFDataGetLength(CFDataRef data)
{
    return data ? static_cast<CFIndex>(data->length()) : 0;
}
