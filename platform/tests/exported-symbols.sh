#!/usr/bin/env bash
# Fails when the shared library exports anything but the public API, the device-source interface and
# the vague-linkage instances of standard templates (AddressSanitizer's ODR indicators name an exported
# global after their prefix). Usage: exported-symbols.sh NM LIBRARY
set -euo pipefail
nm=$1
library=$2
allowed='^(NS|CF|CM|CV|CG|AV|Audio|dispatch|DISPATCH_|k[A-Z]|opaqueCM)'
allowed+='|^KorosPlatform::(DeviceSource|DeviceSourceRegistry|DeviceSourceData|CaptureRun|CaptureRunListener|CallGate|FourCCText)\b'
allowed+='|^([a-z ]+ )?(std|__gnu_cxx)::'
symbols=$("$nm" -D --defined-only -C "$library" | sed -E 's/^[0-9a-f]+ [A-Za-z] //; s/^__odr_asan\.//; s/^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for|non-virtual thunk to|virtual thunk to) //')
if [ -z "$symbols" ]; then
  echo "no symbols read from $library" >&2
  exit 1
fi
private=$(grep -vE "$allowed" <<<"$symbols" || true)
if [ -n "$private" ]; then
  echo "$library exports private symbols:" >&2
  echo "$private" >&2
  exit 1
fi
