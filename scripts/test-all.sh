#!/usr/bin/env bash
# Sets everything up and runs every test: a plain build, then the same tests under
# AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=$(nproc)
run_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@"
  cmake --build "$root/$dir" -j "$jobs"
  # The 60 s soak (label soak) is left out; its 10 s variant runs with the stress tests.
  ctest --test-dir "$root/$dir" --output-on-failure -j "$jobs" --timeout 300 -LE "${skipped_labels:-soak}"
}

run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Hosts built against the installed plain build: examples, pkg-config, the guide's snippets (the headers
# were checked by the build's test InstalledHeadersCompileAlone).
"$root/scripts/test-host-package.sh" --no-headers "$root/build"
# Sanitizer builds: -O1 keeps them fast enough to run the stress tests, -g1 keeps reports readable
# (functions and lines) at a fraction of the compile time of full debug information.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")
# A sanitizer's report ends the process with status 86, which no test expects of a program, rather than
# with an abort: ctest reads a test's output (for LeakSanitizer's own tracer fault, README "Tests") only of
# a process that exited.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=86 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build build-asan "${sanitizer_flags[@]}" "-DKOROS_SANITIZE=address,undefined"
# The real-server tests (label servers) run in the plain and the address build only.
TSAN_OPTIONS="halt_on_error=1 detect_deadlocks=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
  skipped_labels='soak|servers' run_build build-tsan "${sanitizer_flags[@]}" -DKOROS_SANITIZE=thread
echo "All tests passed (plain, address+undefined, thread)."
"$root/stress/print-figures" build build-asan build-tsan
# The fuzz targets (clang, libFuzzer), each for a bounded time from its checked-in corpus: 12 s for
# most (a quarter for the three that are saturated), two at a time on CI's two cores, about two
# minutes with the build.
"$root/fuzz/run" "${KOROS_FUZZ_SECONDS:-12}"
