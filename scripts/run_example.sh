#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the engine and its example host, and runs
# the example host: it renders a short phrase offline through the engine and
# records the master output to orvane-example.wav (options: --help).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
exec ./build/orvane_example_host "$@"
