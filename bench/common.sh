# Helpers shared by the benchmark scripts (sourced, not run). Everything
# listens on 127.0.0.1 only; every process started here is recorded and
# stopped by its PID when the script ends.

BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_PIDS=()
BENCH_TMP=""

# A fresh temporary directory, removed (with everything started here
# stopped first) when the script exits.
bench_init() {
  BENCH_TMP=$(mktemp -d /tmp/pagetally-bench.XXXXXX)
  chmod 755 "$BENCH_TMP"
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
}

bench_cleanup() {
  local pid i
  for pid in "${BENCH_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${BENCH_PIDS[@]}"; do
    for i in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  BENCH_PIDS=()
  if [ -n "${BENCH_KEEP_TMP:-}" ]; then
    echo "bench: kept $BENCH_TMP" >&2
  elif [ -n "$BENCH_TMP" ]; then
    rm -rf "$BENCH_TMP"
  fi
}

# Remembers a PID to stop at exit; bench_untrack forgets it again once the
# process has been waited for, so that a reused PID is never signalled.
bench_track() { BENCH_PIDS+=("$1"); }
bench_untrack() {
  local keep=() p
  for p in "${BENCH_PIDS[@]}"; do
    [ "$p" = "$1" ] || keep+=("$p")
  done
  BENCH_PIDS=("${keep[@]}")
}

# Stops one tracked process now (TERM, then KILL after 5 s).
bench_stop() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  bench_untrack "$pid"
}

die() { echo "bench: $*" >&2; exit 1; }

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || die "$tool not found (scripts/install-deps.sh installs it)"
  done
}

# A TCP port on 127.0.0.1 that was free a moment ago.
free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# Waits until `url` answers with status 200 (at most 15 s); fails otherwise.
wait_http() {
  local url=$1 pid=${2:-} i
  for i in $(seq 1 150); do
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      die "process $pid ended before $url answered"
    fi
    if [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 1 "$url" 2>/dev/null)" = 200 ]; then
      return 0
    fi
    sleep 0.1
  done
  die "$url did not answer within 15 s"
}

# A field of /proc/<pid>/status in kB (VmRSS, VmHWM) or as a count (Threads).
proc_status() {
  awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"
}

kb_to_mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }

# utime + stime of a process in clock ticks.
cpu_ticks() {
  # The command name in field 2 may hold spaces; count from the last ')'.
  sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}

CLK_TCK=$(getconf CLK_TCK)

# Samples `field` of /proc/<pid>/status every 0.2 s into <file> (one value a
# line) until the process ends or <file>.stop appears. Runs in the background;
# the caller creates the stop file and waits for the sampler's PID.
sample_status() {
  local pid=$1 field=$2 file=$3 i
  : >"$file"
  for i in $(seq 1 3000); do  # at most 10 minutes
    [ -e "$file.stop" ] && break
    kill -0 "$pid" 2>/dev/null || break
    proc_status "$pid" "$field" >>"$file" 2>/dev/null || true
    sleep 0.2
  done
}

max_of() { sort -n "$1" | tail -1; }

# Runs wrk and sets WRK_RPS, WRK_P50, WRK_P99 (milliseconds), WRK_REQS and
# WRK_ERRS (non-2xx/3xx answers plus socket errors). wrk's full output is
# kept in $BENCH_TMP/wrk.<n>.txt.
WRK_RUN=0
run_wrk() {
  local conns=$1 seconds=$2 url=$3 timeout=${4:-5}
  local threads=2
  [ "$conns" -lt 2 ] && threads=1
  WRK_RUN=$((WRK_RUN + 1))
  local out="$BENCH_TMP/wrk.$WRK_RUN.txt"
  wrk -t"$threads" -c"$conns" -d"${seconds}s" --timeout "${timeout}s" --latency "$url" >"$out" 2>&1 ||
    die "wrk failed: $(cat "$out")"
  WRK_RPS=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' "$out")
  WRK_REQS=$(awk '/requests in/ { print $1 }' "$out")
  WRK_P50=$(awk '$1 == "50%" { print $2 }' "$out" | to_ms)
  WRK_P99=$(awk '$1 == "99%" { print $2 }' "$out" | to_ms)
  WRK_ERRS=$(awk '/Non-2xx or 3xx responses:/ { n += $NF }
                  /Socket errors:/ { gsub(",", ""); n += $4 + $6 + $8 + $10 }
                  END { print n + 0 }' "$out")
}

# wrk's duration texts (512.00us, 1.20ms, 1.02s, 1.50m) as milliseconds.
to_ms() {
  awk '{
    v = $1; unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
    if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000; else if (unit == "m") v *= 60000
    printf "%.2f", v
  }'
}

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# Warns when other work keeps the machine busy: the figures would be low.
check_load() {
  local load1
  load1=$(cut -d' ' -f1 /proc/loadavg)
  if awk -v l="$load1" -v n="$(nproc)" 'BEGIN { exit !(l > n * 0.5) }'; then
    echo "note: load average $(loadavg) on $(nproc) cores; other work disturbs these figures" >&2
  fi
}

# Starts pagetally from the service file <dir>/pagetally.yaml on <port> with
# the given log level; sets PT_PID. Its log is <dir>/pagetally.log.
start_pagetally() {
  local dir=$1 port=$2 level=$3
  local bin="$BENCH_ROOT/build/src/service/pagetally"
  cat >"$dir/pagetally.yaml" <<EOF
address: 127.0.0.1
port: $port
log:
  level: $level
  log_path: $dir/pagetally.log
EOF
  "$bin" --config "$dir/pagetally.yaml" >"$dir/pagetally.out" 2>"$dir/pagetally.err" &
  PT_PID=$!
  bench_track "$PT_PID"
  wait_http "http://127.0.0.1:$port/healthz" "$PT_PID"
}

# Starts Debian's blackbox exporter on <port> with the modules file <config>;
# sets BB_PID.
start_blackbox() {
  local config=$1 port=$2
  /usr/bin/prometheus-blackbox-exporter --config.file="$config" \
    --web.listen-address="127.0.0.1:$port" >"$BENCH_TMP/blackbox.log" 2>&1 &
  BB_PID=$!
  bench_track "$BB_PID"
  wait_http "http://127.0.0.1:$port/-/healthy" "$BB_PID"
}

# Builds the pagetally binary (Release) with scripts/build.sh.
build_pagetally() {
  echo "building pagetally (Release)..." >&2
  "$BENCH_ROOT/scripts/build.sh" "$@" >"${BENCH_TMP}/build.log" 2>&1 ||
    { cat "${BENCH_TMP}/build.log" >&2; die "build failed"; }
}
