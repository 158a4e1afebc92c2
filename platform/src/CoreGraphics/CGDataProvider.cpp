/*
 * Wraps a caller's memory with a callback that gives it back once the last reference to the
 * provider is gone. Data copied from a provider either shares that memory and retains the
 * provider, or gets its own bytes.
 */
#include "Platform/CoreGraphics/CGDataProvider.h"

CGDataProvider::~CGDataProvider()
{
    // The callback receives exactly the info, pointer and size passed at creation.
    if (m_callback) {
        m_callback(m_info, m_data, m_size);
    }
}

CGDataProvider* CGDataProvider::create(void* info, const void* data, std::size_t size,
                                       CGDataProviderReleaseDataCallback callback)
{
    // No provider exists after this refusal, so the callback does not run and the memory remains
    // the caller's to free.
    if (!data && size > 0) {
        return nullptr;
    }
    auto* provider = new CGDataProvider();
    provider->m_info = info;
    provider->m_data = data;
    provider->m_size = size;
    provider->m_callback = callback;
    return provider;
}

CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, std::size_t size,
                                               CGDataProviderReleaseDataCallback callback)
{
    return CGDataProvider::create(info, data, size, callback);
}

CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider)
{
    if (provider) {
        provider->retain();
    }
    return provider;
}

void CGDataProviderRelease(CGDataProviderRef provider)
{
    if (provider) {
        provider->release();
    }
}

CFDataRef CGDataProviderCopyData(CGDataProviderRef provider)
{
    if (!provider) {
        return nullptr;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(provider->data());
    if (provider->governsDataLifetime()) {
        // A pixel buffer behind the provider stays locked and retained until the data goes too.
        return CFData::createSharing(bytes, provider->size(), provider);
    }
    // With no lifetime to rely on, the bytes are copied so that the data can outlive the
    // provider's memory.
    return CFData::createCopy(bytes, provider->size());
}

std::size_t CGDataProviderGetSize(CGDataProviderRef provider)
{
    return provider ? provider->size() : 0;
}
