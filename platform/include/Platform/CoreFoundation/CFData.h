#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/Foundation/NSObject.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Immutable bytes. Either a copy of its own or a view of bytes that another platform object keeps
// alive (the data then holds one reference to that owner).
class KOROS_PLATFORM_API CFData : public NSObject {
public:
    static CFData* createCopy(const std::uint8_t* bytes, std::size_t length);
    static CFData* createSharing(const std::uint8_t* bytes, std::size_t length, const NSObject* owner);

    const std::uint8_t* bytes() const { return m_bytes; }
    std::size_t length() const { return m_length; }

private:
    CFData() = default;
    ~CFData() override;

    std::unique_ptr<std::uint8_t[]> m_storage;
    const std::uint8_t* m_bytes = nullptr;
    std::size_t m_length = 0;
    const NSObject* m_owner = nullptr;
};

using CFDataRef = const CFData*;

// +1.
KOROS_PLATFORM_API CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
// Null for a null data.
KOROS_PLATFORM_API const std::uint8_t* CFDataGetBytePtr(CFDataRef data);
KOROS_PLATFORM_API CFIndex CFDataGetLength(CFDataRef data);
