#!/bin/sh
# Runs pagetally where its built-in default paths are private: in new mount
# and network namespaces, with /etc behind an overlay and a fresh /var/log,
# so that /etc/vendra-exporter/pagetally.yaml, /var/log/vendra-exporter and
# 127.0.0.1:9883 of the real machine are never touched.
#
#   sandbox_run.sh OUT CONFIG BINARY [ARGS...]
#
# CONFIG is a file copied to /etc/vendra-exporter/pagetally.yaml, or "-" for
# none. The service's standard output and error, its exit status, the
# answer of /healthz on the address its banner names, and the log directory
# end up in OUT. Needs root; exits 77 when namespaces are not available.
set -eu
out=$1 config=$2
shift 2
if [ "$(id -u)" -ne 0 ] || ! unshare --mount --net true 2>/dev/null; then
  exit 77
fi
mkdir -p "$out/overlay/upper" "$out/overlay/work" "$out/log"
exec unshare --mount --net --fork sh -eu -c '
  out=$1 config=$2
  shift 2
  mount --make-rprivate /
  ip link set lo up
  mount -t overlay overlay -o "lowerdir=/etc,upperdir=$out/overlay/upper,workdir=$out/overlay/work" /etc
  mount -t tmpfs tmpfs /var/log
  rm -rf /etc/vendra-exporter
  if [ "$config" != - ]; then
    mkdir -p /etc/vendra-exporter
    cp "$config" /etc/vendra-exporter/pagetally.yaml
  fi
  "$@" >"$out/stdout" 2>"$out/stderr" &
  pid=$!
  i=0
  while [ $i -lt 500 ] && kill -0 $pid 2>/dev/null && ! grep -q "^Listening and serving" "$out/stdout"; do
    sleep 0.01; i=$((i + 1))
  done
  addr=$(sed -n "s/^Listening and serving .* on \[http:\/\/\(.*\)\]$/\1/p" "$out/stdout")
  if [ -n "$addr" ]; then
    case $addr in :*) addr=127.0.0.1$addr ;; esac
    i=0
    while [ $i -lt 500 ] && kill -0 $pid 2>/dev/null; do
      if curl -s -o "$out/healthz" "http://$addr/healthz"; then break; fi
      sleep 0.01; i=$((i + 1))
    done
    ss -ltnH > "$out/listening" || true
  fi
  kill -TERM $pid 2>/dev/null || true
  status=0
  wait $pid || status=$?
  echo $status > "$out/status"
  cp -r /var/log/. "$out/log/" 2>/dev/null || true
' sandbox "$out" "$config" "$@"
