#pragma once

#include "Platform/CoreFoundation/CFData.h"
#include "Platform/Foundation/NSObject.h"

#include <cstddef>

// Runs once when the provider dies, with the info, data and size it was made with.
using CGDataProviderReleaseDataCallback = void (*)(void* info, const void* data, std::size_t size);

// A view of caller bytes; the caller keeps them valid until the release callback runs.
class CGDataProvider : public NSObject {
public:
    static CGDataProvider* create(void* info, const void* data, std::size_t size,
                                  CGDataProviderReleaseDataCallback callback);

    const void* data() const { return m_data; }
    std::size_t size() const { return m_size; }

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
CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, std::size_t size,
                                               CGDataProviderReleaseDataCallback callback);
// Null-tolerant; Retain returns its argument.
CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider);
void CGDataProviderRelease(CGDataProviderRef provider);
// +1: a copy of the provider's bytes; null for null.
CFDataRef CGDataProviderCopyData(CGDataProviderRef provider);
std::size_t CGDataProviderGetSize(CGDataProviderRef provider);
