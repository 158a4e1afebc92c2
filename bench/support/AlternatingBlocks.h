#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>

namespace KorosBench {

// Times a measured action against its reference inside one benchmark: each loop iteration runs a
// block of calls of each, in the order A B then B A, so that both see the same machine (its load,
// clock and caches of the moment) and neither always follows the other. Two benchmarks run seconds
// apart drift apart on a shared machine; these pairs do not. Sets the iteration time (register with
// UseManualTime) to the action's block, and the counters `<name>_ns` (the action's mean per call),
// `<name>_reference_ns` and `<name>` (the action's mean / the reference's mean) for the repetition.
// A call that returns a double times itself (in seconds: what it does besides is not counted).
// `beforeActions` and `beforeReferences` run ahead of each block of their side, untimed (to switch
// what the machine does between the two).
struct NoPreparation {
    void operator()() const {}
};

template <class Action, class Reference, class BeforeActions = NoPreparation, class BeforeReferences = NoPreparation>
void AlternateBlocks(benchmark::State& state, const std::string& name, std::int64_t callsPerBlock, Action&& action,
                     Reference&& reference, BeforeActions&& beforeActions = {}, BeforeReferences&& beforeReferences = {})
{
    using Clock = std::chrono::steady_clock;
    double actionSeconds = 0;
    double referenceSeconds = 0;
    std::int64_t blocks = 0;
    const auto timed = [callsPerBlock](auto& call) {
        if constexpr (std::is_same_v<decltype(call()), double>) {
            double seconds = 0;
            for (std::int64_t i = 0; i < callsPerBlock; ++i) {
                seconds += call();
            }
            return seconds;
        } else {
            const Clock::time_point start = Clock::now();
            for (std::int64_t i = 0; i < callsPerBlock; ++i) {
                call();
            }
            return std::chrono::duration<double>(Clock::now() - start).count();
        }
    };
    for (auto _ : state) {
        double actionBlock = 0;
        const auto actionSide = [&] {
            beforeActions();
            actionBlock = timed(action);
        };
        const auto referenceSide = [&] {
            beforeReferences();
            referenceSeconds += timed(reference);
        };
        if (blocks % 2 == 0) {
            actionSide();
            referenceSide();
        } else {
            referenceSide();
            actionSide();
        }
        actionSeconds += actionBlock;
        state.SetIterationTime(actionBlock);
        ++blocks;
    }
    const double calls = static_cast<double>(blocks * callsPerBlock);
    if (calls > 0 && referenceSeconds > 0) {
        state.counters[name + "_ns"] = actionSeconds / calls * 1e9;
        state.counters[name + "_reference_ns"] = referenceSeconds / calls * 1e9;
        state.counters[name] = actionSeconds / referenceSeconds;
    }
}

} // namespace KorosBench
