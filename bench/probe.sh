#!/usr/bin/env bash
# Cost of pagetally's /probe beside Debian's prometheus-blackbox-exporter
# (http prober with fail_if_body_not_matches_regexp) probing the same pages
# in the same run:
#   1. probes/s, p50/p99 latency and server CPU per probe on a ~100 KB and a
#      ~1 MB HTML page served by nginx, at 1, 8 and 32 connections, with the
#      number of requests and connections nginx saw (connection reuse);
#   2. 500 concurrent probes of a page that answers after 1 s (a small
#      Python asyncio server): threads in use and peak RSS, on fresh
#      processes;
#   3. parse-only cost of the same pages (build/bench/pagetally_parse_bench)
#      against pagetally's CPU per probe.
#
#   bench/probe.sh [seconds per run, default 10]
#
# nginx is started with a generated configuration in a temporary directory
# (as root it switches its worker to the usual unprivileged user); every
# process is stopped by its PID at the end.
set -euo pipefail
. "$(dirname "$0")/common.sh"

SECONDS_PER_RUN=${1:-10}
CONNS=(1 8 32)
SLOW_CONNS=500

need wrk curl python3 awk nginx
[ -x /usr/bin/prometheus-blackbox-exporter ] || die "prometheus-blackbox-exporter not installed"
[ "$(ulimit -n)" -ge 2048 ] || ulimit -n 4096 2>/dev/null || die "need at least 2048 open files (ulimit -n)"

bench_init
build_pagetally pagetally
parse_bench="$BENCH_ROOT/build/bench/pagetally_parse_bench"
if ! "$BENCH_ROOT/scripts/build.sh" pagetally_parse_bench >"$BENCH_TMP/build-parse.log" 2>&1; then
  echo "note: pagetally_parse_bench could not be built; parse-only cost not measured" >&2
  parse_bench=""
fi
check_load
load_before=$(loadavg)

# --- pages -------------------------------------------------------------
# The same generated shop page as pagetally_parse_bench, so that the
# parse-only figures apply to exactly these bytes.
www="$BENCH_TMP/www"
mkdir -p "$www"
python3 - "$www" <<'EOF'
import sys
def make_page(size):
    page = ("<!doctype html><html><head><meta charset=utf-8><title>Prices</title>"
            "<style>td.price { text-align: right } .nav a { color: #333 }</style>"
            "<script>window.dataLayer = [{page: 'prices', items: 3}];</script></head><body>"
            "<div class=nav><a href=/>Home</a> <a href=/p>Products</a> <a href=/c>Contact</a></div>"
            "<noscript><img src=/pixel.gif alt=''></noscript>"
            "<table id=prices><thead><tr><th>Item</th><th>Stock</th><th>Price</th></tr></thead>")
    parts = [page]
    n = len(page)
    row = 0
    while n < size:
        row += 1
        line = ('<tr class="row r%d"><td><a href="/item/%d">Item number %d</a></td><td>%d</td>'
                '<td class=price>%d,%d.50</td></tr>\n'
                % (row % 7, row, row, row * 37 % 1000, row * 13, 100 + row % 900))
        if row % 50 == 0:
            line += ("<tr><td colspan=3><p>Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing "
                     "elit, sed do <i>eiusmod</i> tempor incididunt ut labore et dolore magna "
                     "aliqua.</p></td></tr>\n")
        parts.append(line)
        n += len(line)
    parts.append("</table><p class=total>Total: <span id=total>1,234,567.89</span></p></body></html>")
    return "".join(parts)
for name, size in (("page-100k.html", 100 * 1000), ("page-1m.html", 1000 * 1000)):
    with open(sys.argv[1] + "/" + name, "w") as f:
        f.write(make_page(size))
EOF
chmod 644 "$www"/*.html

if [ -n "$parse_bench" ]; then
  "$parse_bench" >"$BENCH_TMP/parse.1.txt" 2>&1 || die "parse bench failed: $(cat "$BENCH_TMP/parse.1.txt")"
fi

# --- nginx -------------------------------------------------------------
nginx_port=$(free_port)
mkdir -p "$BENCH_TMP/nginx-tmp"
chmod 777 "$BENCH_TMP/nginx-tmp"
cat >"$BENCH_TMP/nginx.conf" <<EOF
worker_processes 1;
pid $BENCH_TMP/nginx.pid;
error_log $BENCH_TMP/nginx-error.log warn;
events { worker_connections 4096; }
http {
  types { text/html html; }
  default_type application/octet-stream;
  sendfile on;
  keepalive_timeout 120s;
  keepalive_requests 1000000;
  client_body_temp_path $BENCH_TMP/nginx-tmp/body;
  proxy_temp_path $BENCH_TMP/nginx-tmp/proxy;
  fastcgi_temp_path $BENCH_TMP/nginx-tmp/fastcgi;
  uwsgi_temp_path $BENCH_TMP/nginx-tmp/uwsgi;
  scgi_temp_path $BENCH_TMP/nginx-tmp/scgi;
  # One line per request: connection serial number and its request count.
  log_format conns '\$connection \$connection_requests \$status \$body_bytes_sent \$uri';
  server {
    listen 127.0.0.1:$nginx_port;
    root $www;
    access_log $BENCH_TMP/nginx-access.log conns;
  }
}
EOF
nginx -e "$BENCH_TMP/nginx-error.log" -p "$BENCH_TMP" -c "$BENCH_TMP/nginx.conf" \
  -g 'daemon off;' >"$BENCH_TMP/nginx.out" 2>&1 &
NGINX_PID=$!
bench_track "$NGINX_PID"
wait_http "http://127.0.0.1:$nginx_port/page-100k.html" "$NGINX_PID"
access_log="$BENCH_TMP/nginx-access.log"

# --- slow page server -------------------------------------------------
slow_port=$(free_port)
cat >"$BENCH_TMP/slow_server.py" <<'EOF'
# Answers every request on 127.0.0.1 after a delay; keeps connections open
# and writes "<connections> <requests>" to a stats file twice a second.
import asyncio, sys
port, delay, stats = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
BODY = b"<html><body><p>Total: <span id=total>1,234,567.89</span></p></body></html>"
HEAD = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % len(BODY))
counts = [0, 0]

async def handle(reader, writer):
    counts[0] += 1
    try:
        while True:
            await reader.readuntil(b"\r\n\r\n")
            counts[1] += 1
            await asyncio.sleep(delay)
            writer.write(HEAD + BODY)
            await writer.drain()
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
        pass
    finally:
        writer.close()

async def report():
    while True:
        with open(stats, "w") as f:
            f.write("%d %d\n" % tuple(counts))
        await asyncio.sleep(0.5)

async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", port, backlog=4096)
    asyncio.get_running_loop().create_task(report())
    async with server:
        await server.serve_forever()

asyncio.run(main())
EOF
python3 "$BENCH_TMP/slow_server.py" "$slow_port" 1.0 "$BENCH_TMP/slow.stats" \
  >"$BENCH_TMP/slow.out" 2>&1 &
SLOW_PID=$!
bench_track "$SLOW_PID"
for i in $(seq 1 100); do
  [ -s "$BENCH_TMP/slow.stats" ] && break
  kill -0 "$SLOW_PID" 2>/dev/null || die "slow page server ended: $(cat "$BENCH_TMP/slow.out")"
  sleep 0.1
done

# --- probe files and blackbox modules ---------------------------------
pt_dir="$BENCH_TMP/pagetally"
mkdir -p "$pt_dir"
write_probe() {
  cat >"$pt_dir/$1" <<EOF
scrape_config:
  name: bench
  address: $2
  selector: //span[@id='total']
  metric:
    name: total
    help: Total shown on the page.
    type: gauge
    labels:
      page: bench
global_config:
  metric_name_prefix: bench_
EOF
}
write_probe probe-100k.yaml "http://127.0.0.1:$nginx_port/page-100k.html"
write_probe probe-1m.yaml "http://127.0.0.1:$nginx_port/page-1m.html"
write_probe probe-slow.yaml "http://127.0.0.1:$slow_port/slow.html"

cat >"$BENCH_TMP/blackbox.yml" <<'EOF'
modules:
  page:
    prober: http
    timeout: 15s
    http:
      fail_if_body_not_matches_regexp:
        - 'Total: <span id=total>[0-9.,]+</span>'
EOF

pt_url() { echo "http://127.0.0.1:$pt_port/probe?config=$pt_dir/$1"; }
bb_url() { echo "http://127.0.0.1:$bb_port/probe?module=page&target=$1"; }

# Fail unless one probe through the server yields the page's value.
check_pt() {
  local body
  body=$(curl -s --max-time 20 "$(pt_url "$1")")
  grep -q '^bench_total{page="bench"} 1\.23456789e+06$' <<<"$body" ||
    die "pagetally probe with $1 gave no sample: $body
$(tail -5 "$pt_dir/pagetally.log")"
}
check_bb() {
  local body
  body=$(curl -s --max-time 20 "$(bb_url "$1")")
  grep -q '^probe_success 1$' <<<"$body" || die "blackbox probe of $1 failed: $body"
}

# access-log lines so far
log_lines() { wc -l <"$access_log"; }

# Requests and distinct connections among access-log lines after line <n>.
log_usage() {
  tail -n +"$(($1 + 1))" "$access_log" | awk '{ seen[$1] = 1; n++ } END { print n + 0, length(seen) }'
}

ROWS=()
declare -A CPU_MS

# bench_page <name> <pid> <page label> <url>
bench_page() {
  local who=$1 pid=$2 label=$3 url=$4 c t0 t1 l0 usage cpu_ms
  run_wrk 1 2 "$url" 15  # warm-up
  for c in "${CONNS[@]}"; do
    l0=$(log_lines)
    t0=$(cpu_ticks "$pid")
    run_wrk "$c" "$SECONDS_PER_RUN" "$url" 15
    t1=$(cpu_ticks "$pid")
    sleep 0.2
    usage=$(log_usage "$l0")
    cpu_ms=$(awk -v t=$((t1 - t0)) -v hz="$CLK_TCK" -v n="$WRK_REQS" \
      'BEGIN { printf "%.2f", (n > 0 ? t * 1000 / hz / n : 0) }')
    CPU_MS["$who $label $c"]=$cpu_ms
    ROWS+=("$(printf '%-18s %-6s %5s %9s %8s %8s %9s %14s %6s' "$who" "$label" "$c" "$WRK_RPS" \
      "$WRK_P50" "$WRK_P99" "$cpu_ms" "${usage% *}/${usage#* }" "$WRK_ERRS")")
  done
}

# --- part 1: pages from nginx -------------------------------------------
pt_port=$(free_port)
start_pagetally "$pt_dir" "$pt_port" warn
bb_port=$(free_port)
start_blackbox "$BENCH_TMP/blackbox.yml" "$bb_port"
page100k="http://127.0.0.1:$nginx_port/page-100k.html"
page1m="http://127.0.0.1:$nginx_port/page-1m.html"
check_pt probe-100k.yaml
check_pt probe-1m.yaml
check_bb "$page100k"
check_bb "$page1m"

echo "probing nginx pages..." >&2
bench_page pagetally "$PT_PID" 100KB "$(pt_url probe-100k.yaml)"
bench_page pagetally "$PT_PID" 1MB "$(pt_url probe-1m.yaml)"
bench_page blackbox-exporter "$BB_PID" 100KB "$(bb_url "$page100k")"
bench_page blackbox-exporter "$BB_PID" 1MB "$(bb_url "$page1m")"
sleep 1
pt_page_rss=$(proc_status "$PT_PID" VmRSS)
bb_page_rss=$(proc_status "$BB_PID" VmRSS)
pt_page_hwm=$(proc_status "$PT_PID" VmHWM)
pt_page_threads=$(proc_status "$PT_PID" Threads)
bb_page_hwm=$(proc_status "$BB_PID" VmHWM)
bb_page_threads=$(proc_status "$BB_PID" Threads)
bench_stop "$PT_PID"
bench_stop "$BB_PID"

# --- part 2: 500 slow probes on fresh processes ---------------------------
SLOW_ROWS=()
# bench_slow <name> <pid> <url>
bench_slow() {
  local who=$1 pid=$2 url=$3 s0 s1 rss0 sampler_t sampler_r sampler_a
  rss0=$(proc_status "$pid" VmRSS)
  read -r -a s0 <"$BENCH_TMP/slow.stats"
  rm -f "$BENCH_TMP/threads.$who.stop" "$BENCH_TMP/rss.$who.stop" "$BENCH_TMP/anon.$who.stop"
  sample_status "$pid" Threads "$BENCH_TMP/threads.$who" &
  sampler_t=$!
  bench_track "$sampler_t"
  sample_status "$pid" VmRSS "$BENCH_TMP/rss.$who" &
  sampler_r=$!
  bench_track "$sampler_r"
  sample_status "$pid" RssAnon "$BENCH_TMP/anon.$who" &
  sampler_a=$!
  bench_track "$sampler_a"
  run_wrk "$SLOW_CONNS" "$SECONDS_PER_RUN" "$url" 15
  touch "$BENCH_TMP/threads.$who.stop" "$BENCH_TMP/rss.$who.stop" "$BENCH_TMP/anon.$who.stop"
  wait "$sampler_t" "$sampler_r" "$sampler_a" || true
  bench_untrack "$sampler_t"
  bench_untrack "$sampler_r"
  bench_untrack "$sampler_a"
  sleep 0.6
  read -r -a s1 <"$BENCH_TMP/slow.stats"
  SLOW_THREADS["$who"]=$(max_of "$BENCH_TMP/threads.$who")
  SLOW_HWM["$who"]=$(proc_status "$pid" VmHWM)
  SLOW_ROWS+=("$(printf '%-18s %5s %9s %8s %8s %8s %8s %8s %8s %8s %12s %6s' "$who" "$SLOW_CONNS" \
    "$WRK_RPS" "$WRK_P50" "$WRK_P99" "${SLOW_THREADS[$who]}" "$(kb_to_mb "$rss0")" \
    "$(kb_to_mb "$(max_of "$BENCH_TMP/rss.$who")")" "$(kb_to_mb "$(max_of "$BENCH_TMP/anon.$who")")" \
    "$(kb_to_mb "${SLOW_HWM[$who]}")" \
    "$((s1[1] - s0[1]))/$((s1[0] - s0[0]))" "$WRK_ERRS")")
}
declare -A SLOW_THREADS SLOW_HWM

echo "probing the slow page with $SLOW_CONNS connections..." >&2
pt_port=$(free_port)
start_pagetally "$pt_dir" "$pt_port" warn
check_pt probe-slow.yaml
bench_slow pagetally "$PT_PID" "$(pt_url probe-slow.yaml)"
bench_stop "$PT_PID"

bb_port=$(free_port)
start_blackbox "$BENCH_TMP/blackbox.yml" "$bb_port"
check_bb "http://127.0.0.1:$slow_port/slow.html"
bench_slow blackbox-exporter "$BB_PID" "$(bb_url "http://127.0.0.1:$slow_port/slow.html")"
bench_stop "$BB_PID"

# --- part 3: parse only ------------------------------------------------------
# Run once before the load and once after; each figure is the lower of the
# two, since other work on the machine only ever makes wall-clock times longer.
declare -A PARSE_MED PARSE_MIN
if [ -n "$parse_bench" ]; then
  "$parse_bench" >"$BENCH_TMP/parse.2.txt" 2>&1 || die "parse bench failed: $(cat "$BENCH_TMP/parse.2.txt")"
  for label in 100KB 1MB; do
    PARSE_MED[$label]=$(awk -v p="$label" '$1 == p && $2 == "id" { print $4 }' "$BENCH_TMP"/parse.[12].txt |
      sort -n | head -1)
    PARSE_MIN[$label]=$(awk -v p="$label" '$1 == p && $2 == "id" { print $5 }' "$BENCH_TMP"/parse.[12].txt |
      sort -n | head -1)
    bytes=$(awk -v p="$label" '$1 == p && $2 == "id" { print $3; exit }' "$BENCH_TMP/parse.1.txt")
    file=$www/page-100k.html
    [ "$label" = 1MB ] && file=$www/page-1m.html
    [ "$bytes" = "$(stat -c %s "$file")" ] ||
      echo "note: parse bench page ($bytes bytes) differs from $(basename "$file") ($(stat -c %s "$file") bytes)" >&2
  done
fi
load_after=$(loadavg)

# --- report ---------------------------------------------------------------
verdict() { if [ "$1" = 1 ]; then echo "met"; else echo "MISSED"; fi; }

echo
echo "Probes of nginx pages: wrk, ${SECONDS_PER_RUN}s per run after a 2s warm-up, 127.0.0.1, $(nproc) cores"
echo "load average before: $load_before   after: $load_after"
echo "page sizes: 100KB = $(stat -c %s "$www/page-100k.html") bytes, 1MB = $(stat -c %s "$www/page-1m.html") bytes"
echo
printf '%-18s %-6s %5s %9s %8s %8s %9s %14s %6s\n' server page conns "probes/s" "p50 ms" "p99 ms" \
  "CPU ms/pr" "nginx req/conn" errors
printf '%s\n' "------------------------------------------------------------------------------------------"
printf '%s\n' "${ROWS[@]}"
echo "(nginx req/conn: requests nginx served during the run / distinct connections they came on)"
printf 'memory over the page runs: pagetally peak %s MB, %s MB 1 s after (%s threads);\n' \
  "$(kb_to_mb "$pt_page_hwm")" "$(kb_to_mb "$pt_page_rss")" "$pt_page_threads"
printf '                           blackbox-exporter peak %s MB, %s MB 1 s after (%s threads)\n' \
  "$(kb_to_mb "$bb_page_hwm")" "$(kb_to_mb "$bb_page_rss")" "$bb_page_threads"
echo
echo "$SLOW_CONNS concurrent probes of a page that answers after 1 s (fresh processes, ${SECONDS_PER_RUN}s)"
printf '%-18s %5s %9s %8s %8s %8s %8s %8s %8s %8s %12s %6s\n' server conns "probes/s" "p50 ms" "p99 ms" \
  "threads" "RSS0 MB" "RSS max" "anon max" "VmHWM MB" "page req/con" errors
printf '%s\n' "-------------------------------------------------------------------------------------------------------------------"
printf '%s\n' "${SLOW_ROWS[@]}"
echo "(threads: most seen in /proc/<pid>/status while loaded; RSS0 before the load; RSS max and"
echo " anon max: highest VmRSS and RssAnon sampled; page req/con: requests / new connections the"
echo " slow page server saw)"
echo
if [ -n "$parse_bench" ]; then
  echo "parse only (pagetally_parse_bench, query //span[@id='total'], same pages):"
  printf '%-6s %12s %10s %14s %18s\n' page "median ms" "min ms" "probe CPU ms" "ratio median/min"
  for label in 100KB 1MB; do
    cpu=${CPU_MS["pagetally $label 1"]}
    printf '%-6s %12s %10s %14s %18s\n' "$label" "${PARSE_MED[$label]}" "${PARSE_MIN[$label]}" "$cpu" \
      "$(awk -v a="$cpu" -v b="${PARSE_MED[$label]}" -v m="${PARSE_MIN[$label]}" \
        'BEGIN { printf "%.2fx / %.2fx", (b > 0 ? a / b : 0), (m > 0 ? a / m : 0) }')"
  done
  echo "(probe CPU: pagetally's CPU time per probe at 1 connection. The parse bench times wall"
  echo " clock, which other work on the machine inflates: it runs before and after the load and"
  echo " the lower figures are shown; the target below is checked against the fastest run.)"
  echo
fi
echo "targets:"
for label in 100KB 1MB; do
  if [ -n "$parse_bench" ]; then
    ok=$(awk -v a="${CPU_MS["pagetally $label 1"]}" -v b="${PARSE_MIN[$label]}" \
      'BEGIN { print ((b > 0 && a <= 1.3 * b) ? 1 : 0) }')
    printf '  CPU per probe within 1.3x of parse only (%s):  %s vs %s ms  %s\n' "$label" \
      "${CPU_MS["pagetally $label 1"]}" "${PARSE_MIN[$label]}" "$(verdict "$ok")"
  fi
done
ok=$(awk -v t="${SLOW_THREADS[pagetally]}" 'BEGIN { print ((t <= 8) ? 1 : 0) }')
printf '  %s slow probes with at most 8 threads:        %s  %s\n' "$SLOW_CONNS" \
  "${SLOW_THREADS[pagetally]}" "$(verdict "$ok")"
ok=$(awk -v k="${SLOW_HWM[pagetally]}" 'BEGIN { print ((k < 30 * 1024) ? 1 : 0) }')
printf '  %s slow probes under 30 MB peak RSS:          %s MB  %s\n' "$SLOW_CONNS" \
  "$(kb_to_mb "${SLOW_HWM[pagetally]}")" "$(verdict "$ok")"
