#!/usr/bin/env bash
# Installs a plain build into a temporary prefix, moves it (the package is relocatable) and builds hosts
# against it as a host developer would: every installed header alone, warning-free (pass --no-headers when
# the build's own test InstalledHeadersCompileAlone has checked them); the examples with
# find_package(Koros) and the compiler's default standard, run against the simulated devices; one example
# with pkg-config only; the host guide's snippets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check_headers=yes
if [ "${1:-}" = --no-headers ]; then check_headers=no; shift; fi
build=${1:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)

cmake --install "$build" --prefix "$work/installed" >/dev/null
cmake --install "$build" --prefix "$work/installed" --component simulation >/dev/null
mv "$work/installed" "$work/prefix"
prefix=$work/prefix
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig KOROS_DEVICE_SOURCE=simulated
warnings=(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror)
read -r -a cflags <<<"$(pkg-config --cflags koros-simulation)"

echo "== every installed header alone"
[ $check_headers = no ] || "$root/scripts/check-headers-alone.sh" c++ "$prefix/include/koros"

echo "== examples with find_package(Koros)"
cmake -S "$root/examples" -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DKOROS_EXAMPLES_WITH_SIMULATION=ON >/dev/null
cmake --build "$work/examples" -j "$jobs" >"$work/examples.log" || { cat "$work/examples.log"; exit 1; }
"$work/examples/list-and-capture" 5 | tee "$work/list.txt"
[ "$(grep -c '^frame at ' "$work/list.txt")" -eq 5 ]
"$work/examples/record" "$work/recording.nut" 1
streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$work/recording.nut" | sort | tr '\n' ' ')
[ "$streams" = "audio video " ] || { echo "recording has streams: $streams"; exit 1; }

echo "== an example with pkg-config only"
# shellcheck disable=SC2046
c++ "$root/examples/list-and-capture.cpp" "${warnings[@]}" $(pkg-config --cflags --libs koros koros-simulation) \
  -Wl,--disable-new-dtags,-rpath,"$prefix/lib" -o "$work/list-pkg-config"
"$work/list-pkg-config" 2 | grep -c '^frame at ' | grep -qx 2

echo "== the host guide's snippets"
mkdir "$work/snippets"
awk -v dir="$work/snippets" '/^```cpp$/ {n++; file=sprintf("%s/snippet%02d.cpp", dir, n); next}
  /^```$/ {file=""; next} file != "" {print > file}' "$root/docs/host-guide.md"
snippets=0
for snippet in "$work"/snippets/*.cpp; do
  c++ "${cflags[@]}" "${warnings[@]}" -fsyntax-only "$snippet"
  snippets=$((snippets + 1))
done
echo "host package: examples, pkg-config and $snippets guide snippets pass"
