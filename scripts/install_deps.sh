#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the example host need.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  portaudio19-dev libjack-jackd2-dev jackd2 libasound2-dev libudev-dev
  libsndfile1-dev libplist-dev libx11-dev
  sox libsox-fmt-all
  dpf-plugins-vst dragonfly-reverb-vst zynaddsubfx-vst zam-plugins
  zenity
  xvfb x11-apps x11-utils netpbm libgl1-mesa-dri libsmf-dev clang-14 libclang-rt-14-dev
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
