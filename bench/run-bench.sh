#!/usr/bin/env bash
# The serving benchmark: requests/s and p50/p99 latency of keybridge --headless (virtual encoder without
# delay, a blank card always there) with its log on and off, against a bare server of the same wire and
# thread model, and keybridge's peak memory idle and with idle kept connections. Loopback only; builds a
# Release build of its own. Not a test: it prints figures and fails only when something does not run.
#   BENCH_CLIENTS (16), BENCH_REQUESTS per client (200), BENCH_HELD connections (500),
#   KEYBRIDGE_BENCH_BUILD (build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
clients=${BENCH_CLIENTS:-16}
requests=${BENCH_REQUESTS:-200}
held=${BENCH_HELD:-500}
build=${KEYBRIDGE_BENCH_BUILD:-$root/build-bench}

bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEYBRIDGE_TESTS=OFF >/dev/null
if ! cmake --build "$build" -j"$(nproc)" --target keybridge virtual-encoder pms-load bench-baseline-server \
    > "$build/bench-build.log" 2>&1; then
  cat "$build/bench-build.log" >&2
  exit 1
fi
bin=$build/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/keybridge-bench-XXXXXX")
server=""
stop_server() {
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

# start_keybridge NAME WRITELOG: a fresh home folder and encoder; sets server and port.
start_keybridge() {
  local home=$work/$1
  mkdir -p "$home"
  "$bin/virtual-encoder" init "$home/encoder"
  "$bin/virtual-encoder" set "$home/encoder" dispenser on
  port=$("$bin/pms-load" free-port)
  printf '[SysOption]\r\nDoorlockPortNo=%s\r\nWriteLog=%s\r\n[DoorlockOption]\r\nPortName=COM1\r\nAppPath=%s\r\n' \
    "$port" "$2" "$home/encoder" > "$home/Option.ini"
  "$bin/keybridge" --headless --home "$home" > "$home/keybridge.out" 2>&1 &
  server=$!
  "$bin/pms-load" wait --port "$port" --seconds 60
}

load() {
  timeout 600 "$bin/pms-load" load --port "$port" --clients "$clients" --requests "$requests" --label "$1" \
    >> "$work/results"
}

start_keybridge log-on 1
load "keybridge, log on"
stop_server

start_keybridge log-off 0
load "keybridge, log off"
stop_server

"$bin/bench-baseline-server" > "$work/baseline.port" &
server=$!
for _ in $(seq 100); do [ -s "$work/baseline.port" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/baseline.port")
load "baseline"
stop_server

echo "Serving: $clients clients x $requests card-issue requests, one connection per request"
awk -F'\t' '
  { name[NR] = $1; rps[NR] = $2; p50[NR] = $3; p99[NR] = $4; failed[NR] = $5 }
  $1 == "baseline" { base = NR }
  END {
    printf "%-20s %10s %10s %10s %8s %14s %14s\n", "server", "req/s", "p50 ms", "p99 ms", "failed",
           "req/s ratio", "p50 ratio"
    for (i = 1; i <= NR; i++)
      printf "%-20s %10d %10.3f %10.3f %8d %14.3f %14.3f\n", name[i], rps[i], p50[i], p99[i], failed[i],
             rps[i] / rps[base], p50[i] / p50[base]
  }' "$work/results"

echo
echo "Peak memory of keybridge --headless (log on):"
start_keybridge memory 1
timeout 600 "$bin/pms-load" hold --port "$port" --connections "$held" --pid "$server"
stop_server
