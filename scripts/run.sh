#!/bin/sh
# Installs what pagetally needs, builds it, and runs it on the example
# configuration: the service on 127.0.0.1:9883, logging to build/run/, and a
# demo page served from examples/demo/ on 127.0.0.1:9884 for it to probe.
# Try:  curl 'http://127.0.0.1:9883/probe'
#       curl 'http://127.0.0.1:9883/probe?config=examples/probe-temperature.yaml'
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh pagetally

mkdir -p build/run
python3 -m http.server --bind 127.0.0.1 --directory examples/demo 9884 \
  >build/run/demo-pages.log 2>&1 &
pages=$!
trap 'kill $pages 2>/dev/null' EXIT INT TERM
# The service may be asked at once: have the demo page ready first.
i=0
until curl -s -o /dev/null http://127.0.0.1:9884/; do
  i=$((i + 1))
  if [ $i -ge 100 ] || ! kill -0 $pages 2>/dev/null; then
    echo "run: the demo page server did not start (see build/run/demo-pages.log)" >&2
    break
  fi
  sleep 0.1
done
exec_status=0
build/src/service/pagetally --config examples/pagetally.yaml || exec_status=$?
exit $exec_status
