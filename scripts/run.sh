#!/usr/bin/env bash
# Installs what the project needs, builds it and runs the simulated host with
# the module loaded, syncing a simulated drawing with the desktop stand-in.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target kestrune-sim
exec ./build/default/platform/simhost/kestrune-sim "$@"
