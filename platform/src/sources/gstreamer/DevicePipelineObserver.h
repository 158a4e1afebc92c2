#pragma once

#include "Platform/CoreMedia/CMSampleBuffer.h"

#include <string>

namespace KorosPlatform {

class DevicePipeline;

// What a device pipeline reports. None of these may stop or destroy the pipeline that calls.
class DevicePipelineObserver {
public:
    virtual ~DevicePipelineObserver() = default;

    // On a sink reader thread of the pipeline.
    virtual void pipelineDelivers(DevicePipeline& pipeline, CMSampleBufferRef sampleBuffer, CMMediaType mediaType,
                                  bool dropped) = 0;
    // On the pipeline's bus thread, once the pipeline reached PLAYING.
    virtual void pipelineIsPlaying(DevicePipeline& pipeline) = 0;
    // On the pipeline's bus thread, at most once: an error, the end of the stream, or no start in time.
    virtual void pipelineFailed(DevicePipeline& pipeline, const std::string& reason) = 0;
};

} // namespace KorosPlatform
