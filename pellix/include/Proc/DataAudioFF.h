#pragma once

#include <Conf/SampleInfo.h>
#include <Pellix/Export.h>
#include <Pellix/RefCountImpl.h>
#include <Proc/IDataAudio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Pellix::Proc {

// An audio buffer that owns a copy of its bytes.
class PELLIX_API DataAudioFF final : public virtual IDataAudio {
public:
    // Raises std::invalid_argument for a null `data` with a non-zero size.
    static SP<IDataAudio> CreateByBuffer(const Conf::SampleInfo& info, const void* data, std::size_t size);

    std::int32_t AddRef() const override;
    std::int32_t GetRefCount() const override;
    std::int32_t Release() const override;

    void SetTimestamp(std::int64_t timestamp) override;
    std::int64_t GetTimestamp() const override;
    Conf::SampleInfo GetSampleInfo() const override;
    const unsigned char* GetData() const override;
    std::size_t GetSize() const override;

private:
    DataAudioFF(const Conf::SampleInfo& info, const void* data, std::size_t size);

    RefCountImpl m_refCount;
    Conf::SampleInfo m_info;
    std::vector<unsigned char> m_bytes;
    std::int64_t m_timestamp = NO_TIMESTAMP;
};

} // namespace Pellix::Proc
