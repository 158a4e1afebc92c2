#!/usr/bin/env bash
# Sets everything up and runs the main job on the simulated devices.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$(nproc)"
if [ -x "$root/build/koros-capture/koros-capture" ]; then
  exec "$root/scripts/record-demo.sh"
fi
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)"
