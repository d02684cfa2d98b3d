#!/bin/sh
# Configures and builds pagetally in build/ (Release). Arguments name the
# targets to build (all when none).
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build -j "$jobs" "$@"
