#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the host program need.
# Idempotent: packages already present are skipped, so a warm machine does no network work.
# --bench installs only what bench/recorder-vs-peers adds: GStreamer's encoders of the codecs the
# recorder writes (avenc_ffv1, x264enc), so the peers encode as the recorder does, and gst-device-monitor-1.0,
# the yardstick of the quick commands. CI needs none of it.
# --bench --check installs nothing and lists the bench packages missing (exit 1 if any).
set -euo pipefail

bench_packages=(gstreamer1.0-libav gstreamer1.0-plugins-ugly gstreamer1.0-plugins-base-apps)

packages=(
  cmake ninja-build g++ pkg-config
  libboost-dev libboost-stacktrace-dev
  libgoogle-glog-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  # The GStreamer source's own connection to each sound server, to see it go away.
  libpipewire-0.3-dev libpulse-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good libyuv-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev ffmpeg
  # A PulseAudio source's own sample format, which GStreamer's Pulse provider does not give.
  libpulse-dev
  nlohmann-json3-dev libcli11-dev
  # koros-capture preview: its HTTP server, and the browser its end-to-end test loads the page in.
  libcpp-httplib-dev chromium-headless-shell
  clang libclang-rt-14-dev
  # The real-server tests (label servers): sound servers, their tools and GStreamer's clients of them.
  dbus-daemon pipewire pipewire-bin pipewire-pulse wireplumber gstreamer1.0-pipewire
  pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio gstreamer1.0-tools
)

check_only=false
if [ "${1:-}" = --bench ]; then
  packages=("${bench_packages[@]}")
  [ "${2:-}" = --check ] && check_only=true
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if $check_only; then
  echo "${missing[*]}"
  exit 1
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
