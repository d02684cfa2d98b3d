#!/usr/bin/env bash
# Throughput and latency of pagetally's own endpoints (/healthz, /metrics)
# under wrk, and its resident memory, beside Debian's
# prometheus-blackbox-exporter health endpoint measured in the same run.
#
#   bench/http.sh [seconds per run, default 10]
#
# Builds pagetally (Release) with scripts/build.sh, starts both services on
# free 127.0.0.1 ports (pagetally with log level warn and its log in a
# temporary directory), warms each endpoint up for 2 s, then runs
# `wrk -t2 --latency` for the given time at 16 and 64 connections.
set -euo pipefail
. "$(dirname "$0")/common.sh"

SECONDS_PER_RUN=${1:-10}
WARMUP=2
CONNS=(16 64)

need wrk curl python3 awk
[ -x /usr/bin/prometheus-blackbox-exporter ] || die "prometheus-blackbox-exporter not installed"

bench_init
build_pagetally pagetally
check_load
load_before=$(loadavg)

# --- start both services -------------------------------------------------
pt_dir="$BENCH_TMP/pagetally"
mkdir -p "$pt_dir"
pt_port=$(free_port)
start_pagetally "$pt_dir" "$pt_port" warn
sleep 1
pt_rss_start=$(proc_status "$PT_PID" VmRSS)
pt_anon_start=$(proc_status "$PT_PID" RssAnon)

cat >"$BENCH_TMP/blackbox.yml" <<'EOF'
modules:
  http_2xx:
    prober: http
EOF
bb_port=$(free_port)
start_blackbox "$BENCH_TMP/blackbox.yml" "$bb_port"
sleep 1
bb_rss_start=$(proc_status "$BB_PID" VmRSS)
bb_anon_start=$(proc_status "$BB_PID" RssAnon)

# --- load ----------------------------------------------------------------
ROWS=()
declare -A RPS

# measure <name> <pid> <endpoint> <url>: one row per connection count, with
# the server's CPU time per request (utime + stime over the run).
measure() {
  local who=$1 pid=$2 endpoint=$3 url=$4 c t0 t1 cpu_us
  run_wrk 16 "$WARMUP" "$url"
  for c in "${CONNS[@]}"; do
    t0=$(cpu_ticks "$pid")
    run_wrk "$c" "$SECONDS_PER_RUN" "$url"
    t1=$(cpu_ticks "$pid")
    cpu_us=$(awk -v t=$((t1 - t0)) -v hz="$CLK_TCK" -v n="$WRK_REQS" \
      'BEGIN { printf "%.1f", (n > 0 ? t * 1e6 / hz / n : 0) }')
    RPS["$who $endpoint $c"]=$WRK_RPS
    ROWS+=("$(printf '%-18s %-11s %5s %9s %8s %8s %10s %6s' "$who" "$endpoint" "$c" "$WRK_RPS" \
      "$WRK_P50" "$WRK_P99" "$cpu_us" "$WRK_ERRS")")
  done
}

measure pagetally "$PT_PID" /healthz "http://127.0.0.1:$pt_port/healthz"
measure pagetally "$PT_PID" /metrics "http://127.0.0.1:$pt_port/metrics"
measure blackbox-exporter "$BB_PID" /-/healthy "http://127.0.0.1:$bb_port/-/healthy"
measure blackbox-exporter "$BB_PID" /metrics "http://127.0.0.1:$bb_port/metrics"

sleep 1
pt_rss_end=$(proc_status "$PT_PID" VmRSS)
pt_anon_end=$(proc_status "$PT_PID" RssAnon)
pt_hwm=$(proc_status "$PT_PID" VmHWM)
pt_threads=$(proc_status "$PT_PID" Threads)
bb_rss_end=$(proc_status "$BB_PID" VmRSS)
bb_anon_end=$(proc_status "$BB_PID" RssAnon)
bb_hwm=$(proc_status "$BB_PID" VmHWM)
bb_threads=$(proc_status "$BB_PID" Threads)
load_after=$(loadavg)

# --- report --------------------------------------------------------------
verdict() { if [ "$1" = 1 ]; then echo "met"; else echo "MISSED"; fi; }

echo
echo "HTTP endpoints: wrk -t2, ${SECONDS_PER_RUN}s per run after a ${WARMUP}s warm-up, 127.0.0.1, $(nproc) cores"
echo "load average before: $load_before   after: $load_after"
echo
printf '%-18s %-11s %5s %9s %8s %8s %10s %6s\n' server endpoint conns "req/s" "p50 ms" "p99 ms" \
  "CPU us/req" errors
printf '%s\n' "-----------------------------------------------------------------------------"
printf '%s\n' "${ROWS[@]}"
echo
printf '%-18s %13s %13s %11s %8s\n' "memory (MB)" "idle RSS" "RSS after" "peak RSS" threads
printf '%-18s %13s %13s %11s %8s\n' pagetally \
  "$(kb_to_mb "$pt_rss_start") ($(kb_to_mb "$pt_anon_start"))" \
  "$(kb_to_mb "$pt_rss_end") ($(kb_to_mb "$pt_anon_end"))" "$(kb_to_mb "$pt_hwm")" "$pt_threads"
printf '%-18s %13s %13s %11s %8s\n' blackbox-exporter \
  "$(kb_to_mb "$bb_rss_start") ($(kb_to_mb "$bb_anon_start"))" \
  "$(kb_to_mb "$bb_rss_end") ($(kb_to_mb "$bb_anon_end"))" "$(kb_to_mb "$bb_hwm")" "$bb_threads"
echo "(VmRSS, in brackets its anonymous part RssAnon; the rest is mapped files, mostly shared"
echo " libraries; idle is 1 s after start, after is 1 s after the last run)"
echo
pt64=${RPS["pagetally /healthz 64"]}
bb64=${RPS["blackbox-exporter /-/healthy 64"]}
fast=$(awk -v a="$pt64" -v b="$bb64" 'BEGIN { print ((a >= b) ? 1 : 0) }')
idle=$(awk -v a="$pt_rss_start" -v b="$pt_rss_end" 'BEGIN { print ((a < 10240 && b < 10240) ? 1 : 0) }')
echo "targets:"
printf '  /healthz at 64 connections >= peer health endpoint: %s vs %s req/s  %s\n' \
  "$pt64" "$bb64" "$(verdict "$fast")"
printf '  idle RSS under 10 MB (after start, after load):     %s / %s MB  %s\n' \
  "$(kb_to_mb "$pt_rss_start")" "$(kb_to_mb "$pt_rss_end")" "$(verdict "$idle")"
