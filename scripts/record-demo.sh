#!/usr/bin/env bash
# Records 3 seconds from the simulated camera and microphone with the program scripts/demo.sh built,
# then says where the files are. Builds nothing. KOROS_BUILD_DIR names another build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program="${KOROS_BUILD_DIR:-$root/build}/koros-capture/koros-capture"
out="$root/out/demo"
if [ ! -x "$program" ]; then
  echo "record-demo.sh: $program is not built; run scripts/demo.sh first" >&2
  exit 1
fi
unset KOROS_DEVICE_SOURCE KOROS_SIMULATED_DEVICES KOROS_SIMULATED_HOTPLUG
"$program" --device-source simulated record --video sim-camera-0 --audio sim-microphone-0 --duration 3 --out "$out" --force
echo
echo "Play it:      ffplay $out/capture.mkv"
echo "Check it:     ffprobe $out/capture.mkv"
echo "Read about it: $out/summary.json and $out/report.html (open in a browser)"
