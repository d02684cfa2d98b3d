#!/bin/sh
# Installs what pagetally needs, builds it and runs every test: first a
# Release build, then a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, in which any sanitizer report fails the run.
# Set PAGETALLY_SKIP_SANITIZE=1 to run only the first pass.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

echo "== Release build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

if [ "${PAGETALLY_SKIP_SANITIZE:-0}" = 1 ]; then
  exit 0
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPAGETALLY_SANITIZE=ON >/dev/null
ninja -C build-sanitize -j "$jobs"
reports="$(pwd)/build-sanitize/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Reports go to files as well, so that one written by a child process (the
# service under an end-to-end test) cannot go unnoticed.
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp"
status=0
(cd build-sanitize && ctest --output-on-failure -j "$jobs" --timeout 900) || status=$?
if [ -n "$(ls -A "$reports")" ]; then
  echo "sanitizer reports:" >&2
  for f in "$reports"/*; do
    echo "--- $f" >&2
    cat "$f" >&2
  done
  status=1
fi
exit $status
