#!/bin/sh
# Replays a new user's first run in a private network namespace: the demo
# page on 127.0.0.1:9884 and pagetally on 127.0.0.1:9883 with the example
# configuration, started from a copy of examples/ in WORK, then the shell
# commands in COMMANDS, whose output goes to WORK/output.
#
#   first_run.sh SOURCE_DIR BINARY WORK COMMANDS
#
# Needs root; exits 77 when network namespaces are not available.
set -eu
src=$1 bin=$2 work=$3 commands=$4
if [ "$(id -u)" -ne 0 ] || ! unshare --net true 2>/dev/null; then
  exit 77
fi
mkdir -p "$work"
cp -r "$src/examples" "$work/"
exec unshare --net --fork sh -eu -c '
  bin=$1 work=$2 commands=$3
  cd "$work"
  ip link set lo up
  python3 -m http.server --bind 127.0.0.1 --directory examples/demo 9884 >pages.log 2>&1 &
  pages=$!
  "$bin" --config examples/pagetally.yaml >service.out 2>service.err &
  service=$!
  i=0
  until curl -s -o /dev/null http://127.0.0.1:9883/healthz && curl -s -o /dev/null http://127.0.0.1:9884/; do
    i=$((i + 1)); [ $i -lt 1000 ] || { echo "did not start" >&2; cat service.err >&2; exit 1; }
    sleep 0.01
  done
  sh -e "$commands" >output 2>commands.err || echo "commands failed: $?" >>output
  kill -TERM $service $pages
  wait $service || echo "service exit status $?" >>output
' first-run "$bin" "$work" "$commands"
