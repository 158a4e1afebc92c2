#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/CoreFoundation/CFData.h"
#include "Platform/Foundation/NSObject.h"

#include <cstddef>

// Runs once when the provider dies, with the info, data and size it was made with.
using CGDataProviderReleaseDataCallback = void (*)(void* info, const void* data, std::size_t size);

// A view of caller bytes; the caller keeps them valid until the release callback runs.
class KOROS_PLATFORM_API CGDataProvider : public NSObject {
public:
    static CGDataProvider* create(void* info, const void* data, std::size_t size,
                                  CGDataProviderReleaseDataCallback callback);

    const void* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // With a release callback the bytes stay valid for exactly as long as the provider lives.
    bool governsDataLifetime() const { return m_callback != nullptr; }

private:
    CGDataProvider() = default;
    ~CGDataProvider() override;

    void* m_info = nullptr;
    const void* m_data = nullptr;
    std::size_t m_size = 0;
    CGDataProviderReleaseDataCallback m_callback = nullptr;
};

using CGDataProviderRef = CGDataProvider*;

// +1; null when data is null while size is not 0.
KOROS_PLATFORM_API CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, std::size_t size,
                                               CGDataProviderReleaseDataCallback callback);
// Null-tolerant; Retain returns its argument.
KOROS_PLATFORM_API CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider);
KOROS_PLATFORM_API void CGDataProviderRelease(CGDataProviderRef provider);
// +1; null for null. The provider's bytes, immutable: shared with the provider and holding a reference
// to it when the provider has a release callback (so the callback runs only once the data is released
// as well), otherwise a copy, since the caller keeps such bytes valid by means the data cannot extend.
KOROS_PLATFORM_API CFDataRef CGDataProviderCopyData(CGDataProviderRef provider);
KOROS_PLATFORM_API std::size_t CGDataProviderGetSize(CGDataProviderRef provider);
