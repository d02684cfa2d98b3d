#!/bin/sh
# Builds the logger micro-benchmark in its own build directory and prints
# its report: the cost of a suppressed debug line (never formatted) and of a
# line written in the file form through the rotating log file.
#   bench/log.sh [extra Google Benchmark flags, e.g. --benchmark_repetitions=5]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench-log"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPAGETALLY_TESTS=OFF >/dev/null
ninja -C "$build" -j2 pagetally_log_bench >/dev/null
exec "$build/bench/pagetally_log_bench" "$@"
