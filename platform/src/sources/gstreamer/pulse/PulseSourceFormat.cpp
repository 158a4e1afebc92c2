/*
 * Asks the PulseAudio server for one source's sample rate and channel count, synchronously, over a
 * connection opened and closed within a single call. The loop in of() drives a private mainloop:
 * it waits for the context to become ready, sends one query, and keeps dispatching until
 * SourceInfo marks the answer done or the deadline passes.
 */
#include "PulseSourceFormat.h"

#include <glog/logging.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>

namespace KorosPlatform {

namespace {

struct MainloopFree {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextRelease {
    void operator()(pa_context* context) const
    {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct OperationUnref {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};

struct Answer {
    NativeAudioFormat format;
    bool done = false;
};

// Runs on the calling thread, inside pa_mainloop_dispatch.
void SourceInfo(pa_context* /*context*/, const pa_source_info* info, int last, void* userdata)
{
    auto* answer = static_cast<Answer*>(userdata);
    // A lookup by name ends with a call whose last is positive, or negative when the source is
    // unknown. Both finish the wait; after an error the format still holds its zeros.
    if (last != 0) {
        answer->done = true;
        return;
    }
    if (info) {
        answer->format.rate = static_cast<std::int32_t>(info->sample_spec.rate);
        answer->format.channels = info->sample_spec.channels;
    }
}

} // namespace

NativeAudioFormat PulseSourceFormat::of(const std::string& sourceName)
{
    // Declared before the context, so destroyed after it: the context uses this loop's API until
    // it is released.
    const std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
    if (!loop) {
        return {};
    }
    const std::unique_ptr<pa_context, ContextRelease> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "koros source format"));
    if (!context || pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMilliseconds);
    Answer answer;
    std::unique_ptr<pa_operation, OperationUnref> query;
    while (!answer.done) {
        const pa_context_state_t state = pa_context_get_state(context.get());
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return {};
        }
        // Queries are accepted only once the context is ready, and the query check keeps later
        // rounds from sending a second one.
        if (state == PA_CONTEXT_READY && !query) {
            query.reset(pa_context_get_source_info_by_name(context.get(), sourceName.c_str(), &SourceInfo, &answer));
            if (!query) {
                return {};
            }
        }
        // Recomputed each round, so many small wakeups cannot stretch the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            LOG(WARNING) << "PulseAudio did not say the sample format of " << sourceName << " within "
                         << TimeoutMilliseconds << " ms; its own rate and channels are not offered";
            return {};
        }
        if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop.get()) < 0
            || pa_mainloop_dispatch(loop.get()) < 0) {
            return {};
        }
    }
    return answer.format;
}

} // namespace KorosPlatform
