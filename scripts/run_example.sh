#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the engine and its example host, and runs
# the example host: it renders a short phrase offline through the engine and
# records the master output to orvane-example.wav (options: --help).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install_deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j"$(nproc)"
# Run from the caller's folder, so relative output paths land where the user is.
exec "$root/build/orvane_example_host" "$@"
