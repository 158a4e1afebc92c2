#!/usr/bin/env bash
# Sets everything up and runs every test: a plain build, then the same tests under
# AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer, then the fuzz targets.
#
# The tests mostly wait on timers, so the builds after the first are configured and compiled while the
# tests of the one before run: one after another in the background, at the idle scheduling class
# (chrt --idle), which runs only when no test wants the processor and gives way at once when one wakes.
# The tests' timing is then as with nothing beside them (ctest -j and its RUN_SERIAL and PROCESSORS work
# as before); each build's output is printed once it is done.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=$(nproc)
started=$SECONDS
elapsed() { echo "== $1 at $((SECONDS - started)) s"; }

# Sanitizer builds: -O1 keeps them fast enough to run the stress tests, -g1 keeps reports readable
# (functions and lines) at a fraction of the compile time of full debug information.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")
# Each test program built in unity batches is one translation unit here: the least compile time on two
# cores, and a name defined twice at namespace scope in one program fails whichever files it is in.
configure_and_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja -DKOROS_TEST_UNITY_BATCH_SIZE=0 "$@" \
    && cmake --build "$root/$dir" -j "$jobs"
}

# The plain build: optimised as a release is, with line tables and function names (-g1) for stack
# traces and debuggers, which is all that anyone reads of its debug information.
configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
elapsed "plain build done"

# The later builds, in the background at the idle class; each leaves its output in <dir>.log beside the
# repository and its exit code in <dir>.status once it is done. The thread checker's build leaves out the
# real-server tests (label servers), which run in the plain and the address build only.
later_builds() {
  chrt --idle -p 0 "$BASHPID" >/dev/null
  local dir
  for dir in build-asan build-tsan build-fuzz; do
    local code=0
    case $dir in
      build-asan) configure_and_build build-asan "${sanitizer_flags[@]}" "-DKOROS_SANITIZE=address,undefined" ;;
      build-tsan) configure_and_build build-tsan "${sanitizer_flags[@]}" -DKOROS_SANITIZE=thread \
                    -DKOROS_WITH_SERVER_TESTS=OFF ;;
      build-fuzz) "$root/fuzz/run" --build-only ;;
    esac > "$root/$dir.log" 2>&1 || code=$?
    echo "$code" > "$root/$dir.status"
    [ "$code" -eq 0 ] || return "$code"
  done
}
rm -f "$root"/build-{asan,tsan,fuzz}.{log,status}
# Its own process group (job control), so that an early exit ends the whole build with it.
set -m
later_builds &
builds_pid=$!
set +m
# Continued too, in case it was stopped; as one list, so that errexit lets a build already gone pass.
trap '{ kill -- -"$builds_pid"; kill -CONT -- -"$builds_pid"; } 2>/dev/null || true' EXIT

# Waits for a background build and prints its output; a failed build fails the run.
wait_for_build() {
  local dir=$1
  while [ ! -e "$root/$dir.status" ]; do
    if ! kill -0 "$builds_pid" 2>/dev/null && [ ! -e "$root/$dir.status" ]; then
      echo "the background builds ended before $dir was built"; exit 1
    fi
    sleep 1
  done
  cat "$root/$dir.log"
  if [ "$(cat "$root/$dir.status")" -ne 0 ]; then
    echo "$dir failed to build"; exit 1
  fi
  elapsed "$dir built"
}

# Stops or continues the background builds (no-ops once they are done).
signal_builds() { kill "$1" -- -"$builds_pid" 2>/dev/null || true; }

run_tests() {
  local dir=$1
  # The 60 s soak (label soak) is left out; its 10 s variant runs with the stress tests.
  local skipped=${skipped_labels:-soak}
  ctest --test-dir "$root/$dir" --output-on-failure -j "$jobs" --timeout 300 -LE "$skipped|timing"
  # The tests that compare frame timing within milliseconds (label timing) run last, with the background
  # build stopped: even at the idle class its compiles share the caches and memory, which moved a
  # replay's slowest frame intervals by 4 ms on two cores.
  signal_builds -STOP
  ctest --test-dir "$root/$dir" --output-on-failure --timeout 300 -L timing -LE "$skipped"
  signal_builds -CONT
  elapsed "$dir tested"
}

run_tests build
# Hosts built against the installed plain build: examples, pkg-config, the guide's snippets (the headers
# were checked by the build's test InstalledHeadersCompileAlone).
"$root/scripts/test-host-package.sh" --no-headers "$root/build"
elapsed "host package tested"

wait_for_build build-asan
# A sanitizer's report ends the process with status 86, which no test expects of a program, rather than
# with an abort: ctest reads a test's output (for LeakSanitizer's own tracer fault, README "Tests") only of
# a process that exited.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=86 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build-asan

wait_for_build build-tsan
TSAN_OPTIONS="halt_on_error=1 detect_deadlocks=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
  skipped_labels='soak|servers' run_tests build-tsan
echo "All tests passed (plain, address+undefined, thread)."
"$root/stress/print-figures" build build-asan build-tsan

wait_for_build build-fuzz
# The fuzz targets (clang, libFuzzer), each for a bounded time from its checked-in corpus: 12 s for
# most (a quarter for the three that are saturated), two at a time on CI's two cores.
"$root/fuzz/run" --no-build "${KOROS_FUZZ_SECONDS:-12}"
elapsed "fuzz targets run"
