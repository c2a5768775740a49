#!/usr/bin/env bash
# The serving benchmark, over loopback, in a Release build of its own. Not a test: it prints figures and
# fails only when something does not run. It measures
# - card issue: BENCH_CLIENTS clients x BENCH_REQUESTS card-issue requests against keybridge --headless
#   (virtual encoder without delay, a blank card always there) with its log on and off, and against a
#   bare server of the same wire and thread model;
# - ReadCard, with 1 client and with BENCH_CLIENTS clients (the same number of requests both times), against
#   the same three, and the encoder library's own cost and call rate of a ReadCard request (icdll-cost)
#   on the same lock-system folder;
# - keybridge's peak memory idle and with BENCH_HELD idle kept connections;
# - the memory of reading back a large audit spool (spool-replay, BENCH_SPOOL_ROWS rows);
# - bursts: BENCH_BURST clients ("16 64 256") released at once, each BENCH_BURST_REQUESTS (50) ReadCard
#   requests on a connection each, keybridge's log off: p99 against the first count's p99, and the connects
#   that took a second or more (a SYN dropped at a full listen queue); BENCH_ONLY=burst runs only these;
# - ReadCard with the encoder library in keybridge's process and through encoder-host over loopback, with
#   1 and BENCH_CLIENTS clients (the host's home on the memory file system too); BENCH_LINK=0 skips it;
# - the lock-record link with four encoders, each taking BENCH_LOCK_WRITE_MS (50) ms a card operation:
#   BENCH_LOCK_KEYS (16) new keys on one link, all for encoder 1 and then spread over the four, against a
#   quarter of the first; and three of the encoders while encoder 1 is held by a write that hangs, against
#   the three alone. BENCH_ONLY=locklink runs only this.
# The encoder folders live on a memory file system when there is one, so that the disk does not blur the
# program's own cost.
#   BENCH_CLIENTS (16), BENCH_REQUESTS per client (200), BENCH_HELD connections (500),
#   KEYBRIDGE_BENCH_BUILD (build-bench), BENCH_LINK (1),
#   BENCH_KEYBRIDGE (this build's): another build's keybridge, measured with this build's load tools; the
#   libICDLL.so beside it, when there is one, is the library icdll-cost times.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
root=$PWD
clients=${BENCH_CLIENTS:-16}
requests=${BENCH_REQUESTS:-200}
held=${BENCH_HELD:-500}
build=${KEYBRIDGE_BENCH_BUILD:-$root/build-bench}
link=${BENCH_LINK:-1}
bursts=${BENCH_BURST:-16 64 256}
burst_requests=${BENCH_BURST_REQUESTS:-50}

bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEYBRIDGE_TESTS=OFF >/dev/null
if ! cmake --build "$build" -j"${KEYBRIDGE_JOBS:-$(nproc)}" \
    --target keybridge virtual-encoder pms-load bench-baseline-server icdll-cost spool-replay encoder-host lock-load \
    > "$build/bench-build.log" 2>&1; then
  cat "$build/bench-build.log" >&2
  exit 1
fi
bin=$build/bin
keybridge=${BENCH_KEYBRIDGE:-$bin/keybridge}
[ -x "$keybridge" ] || { echo "run-bench: $keybridge is not a program" >&2; exit 1; }
library=""  # icdll-cost's default: the library shipped beside it
[ -e "$(dirname "$keybridge")/libICDLL.so" ] && library=$(dirname "$keybridge")/libICDLL.so

# The first writable tmpfs (or ramfs) of these, without mounting anything.
memory_folder() {
  local dir
  for dir in /dev/shm "${XDG_RUNTIME_DIR:-}" "/run/user/$(id -u)" "${TMPDIR:-/tmp}"; do
    [ -n "$dir" ] && [ -d "$dir" ] && [ -w "$dir" ] || continue
    case $(stat -f -c %T "$dir" 2>/dev/null) in
      tmpfs | ramfs) echo "$dir"; return ;;
    esac
  done
}
memory=$(memory_folder)
if [ -n "$memory" ]; then
  encoder_note="encoder folders on $memory ($(stat -f -c %T "$memory"))"
else
  memory=${TMPDIR:-/tmp}
  encoder_note="encoder folders on $memory: NO memory file system found, the disk is in the figures"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/keybridge-bench-XXXXXX")
encoders=$(mktemp -d "$memory/keybridge-bench-XXXXXX")
server=""
stop_server() {
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
  fi
}
host=""
stop_host() {
  if [ -n "$host" ]; then
    kill -TERM "$host" 2>/dev/null || true
    wait "$host" 2>/dev/null || true
    host=""
  fi
}
trap 'stop_server; stop_host; rm -rf "$work" "$encoders"' EXIT
load_at_start=$(cut -d ' ' -f 1 /proc/loadavg)

# new_encoder NAME [CARD...]: prints a fresh lock-system folder whose dispenser puts a blank card on an
# empty COM1, with CARD on it when given (virtual-encoder put).
new_encoder() {
  local folder=$encoders/$1
  shift
  "$bin/virtual-encoder" init "$folder" >/dev/null
  "$bin/virtual-encoder" set "$folder" dispenser on >/dev/null
  [ $# -eq 0 ] || "$bin/virtual-encoder" put "$folder" "$@" >/dev/null
  echo "$folder"
}

# start_keybridge NAME WRITELOG ENCODER [DOORLOCK-LINES]: a fresh home folder; sets server and port. The
# connection limit (connections, when set) leaves room for the held connections of the memory figures.
# DOORLOCK-LINES (printf escapes) are added to [DoorlockOption].
start_keybridge() {
  local home=$work/$1
  mkdir -p "$home"
  port=$("$bin/pms-load" free-port)
  printf '[SysOption]\r\nDoorlockPortNo=%s\r\nWriteLog=%s\r\nMaxConnections=%s\r\n' \
    "$port" "$2" "${connections:-$((held + 16))}" > "$home/Option.ini"
  printf "[DoorlockOption]\r\nPortName=COM1\r\nAppPath=%s\r\n${4:-}" "$3" >> "$home/Option.ini"
  "$keybridge" --headless --home "$home" > "$home/keybridge.out" 2>&1 &
  server=$!
  "$bin/pms-load" wait --port "$port" --seconds 60
}

start_baseline() {
  "$bin/bench-baseline-server" > "$work/baseline.port" &
  server=$!
  for _ in $(seq 100); do [ -s "$work/baseline.port" ] && break; sleep 0.1; done
  port=$(head -n 1 "$work/baseline.port")
}

# load RESULTS LABEL REQUEST CLIENTS REQUESTS-PER-CLIENT
load() {
  timeout 600 "$bin/pms-load" load --port "$port" --request "$3" --clients "$4" --requests "$5" \
    --label "$2" >> "$work/$1"
}

# serve RESULTS REQUEST CLIENTS REQUESTS-PER-CLIENT ENCODER-ON ENCODER-OFF: keybridge with its log on and
# off, then the baseline.
serve() {
  start_keybridge "$1-log-on" 1 "$5"
  load "$1" "keybridge, log on" "$2" "$3" "$4"
  stop_server
  start_keybridge "$1-log-off" 0 "$6"
  load "$1" "keybridge, log off" "$2" "$3" "$4"
  stop_server
  start_baseline
  load "$1" "baseline" "$2" "$3" "$4"
  stop_server
}

# The lock-record link: four encoders in keybridge's process, each with a library file of its own (a library
# drives one port per process), each write BENCH_LOCK_WRITE_MS; the key requests all sent at once on one
# link, each for a room of its own. Each figure is the median of three runs.
lock_link() {
  local write_ms=${BENCH_LOCK_WRITE_MS:-50} keys=${BENCH_LOCK_KEYS:-16} home=$work/locklink
  mkdir -p "$home"
  port=$("$bin/pms-load" free-port)
  local link_port
  link_port=$("$bin/pms-load" free-port)
  printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nPortName=COM1\r\nAppPath=%s\r\nDeviceTimeoutSeconds=2\r\n' \
    "$port" "$(new_encoder lock-1)" > "$home/Option.ini"
  "$bin/virtual-encoder" set "$encoders/lock-1" delay-ms "$write_ms" >/dev/null
  for n in 2 3 4; do
    cp "$bin/libICDLL.so" "$home/ICDLL-$n.so"
    printf '[Encoder%s]\r\nPortName=COM1\r\nAppPath=%s\r\nLibrary=%s\r\n' "$n" "$(new_encoder "lock-$n")" \
      "$home/ICDLL-$n.so" >> "$home/Option.ini"
    "$bin/virtual-encoder" set "$encoders/lock-$n" delay-ms "$write_ms" >/dev/null
  done
  printf '[LockLink]\r\nMode=listen\r\nPort=%s\r\nAnswerSeconds=60\r\n' "$link_port" >> "$home/Option.ini"
  "$keybridge" --headless --home "$home" > "$home/keybridge.out" 2>&1 &
  server=$!
  "$bin/pms-load" wait --port "$link_port" --seconds 60
  # run LABEL ARGUMENTS...: three runs, the median of their seconds
  run() {
    local label=$1
    shift
    for _ in 1 2 3; do
      timeout 600 "$bin/lock-load" --port "$link_port" --label "$label" "$@"
    done | sort -t$'\t' -k2 -g | sed -n 2p >> "$work/locklink.tsv"
  }
  run "$keys keys, encoder 1 alone" --requests "$keys" --encoders 1
  run "$keys keys, encoders 1-4" --requests "$keys" --encoders 1,2,3,4
  local others=$((keys * 3 / 4))
  run "$others keys, encoders 2-4" --requests "$others" --encoders 2,3,4
  "$bin/virtual-encoder" set "$encoders/lock-1" delay-ms 20000 >/dev/null  # a write that hangs
  run "$others keys, encoders 2-4, 1 hung" --requests "$others" --encoders 2,3,4 --hung 1
  stop_server
  echo "Lock-record link: $keys new keys on one link, each encoder ${write_ms} ms a card operation (median of 3)"
  printf "%-36s %10s %6s %6s\n" "" seconds OK other
  awk -F'\t' '{ printf "%-36s %10.3f %6d %6d\n", $1, $2, $3, $4 }' "$work/locklink.tsv"
  awk -F'\t' '
    { seconds[NR] = $2 }
    END {
      ratio = seconds[2] / (seconds[1] / 4)
      printf "  %-58s %7.3f   (aim: at most 1.05, %s)\n", "four encoders / a quarter of encoder 1 alone", ratio,
             ratio <= 1.05 ? "met" : "NOT met"
      ratio = seconds[4] / seconds[3]
      printf "  %-58s %7.3f   (aim: at most 1.05, %s)\n", "encoders 2-4 with encoder 1 hung / without", ratio,
             ratio <= 1.05 ? "met" : "NOT met"
    }' "$work/locklink.tsv"
  echo
}
if [ -z "${BENCH_ONLY:-}" ] || [ "${BENCH_ONLY:-}" = locklink ]; then
  lock_link
fi
[ "${BENCH_ONLY:-}" != locklink ] || exit 0

# Bursts of connections, with keybridge's default connection limit. Each count runs on a fresh keybridge.
burst_encoder=$(new_encoder burst guest 00100211524031514202403171230)
for count in $bursts; do
  connections=256 start_keybridge "burst-$count" 0 "$burst_encoder"
  timeout 600 "$bin/pms-load" burst --port "$port" --clients "$count" --requests "$burst_requests" \
    --label "$count" >> "$work/burst"
  stop_server
done
echo "Machine: $(nproc) cores, load average $load_at_start at the start; $encoder_note"
echo "Bursts: each client $burst_requests ReadCard requests, a connection each, released at once; keybridge log off"
awk -F'\t' '
  NR == 1 { first = $4; firstCount = $1 }
  { count[NR] = $1; rps[NR] = $2; p50[NR] = $3; p99[NR] = $4; failed[NR] = $5; slow[NR] = $6; drops[NR] = $7 }
  END {
    printf "%-8s %9s %8s %8s %7s %14s %13s %12s %10s %12s\n", "clients", "req/s", "p50 ms", "p99 ms", "failed",
           "slow connects", "listen drops", "p99 / " firstCount "-cl.", "p99 / p50", "queue ms"
    for (i = 1; i <= NR; i++)
      printf "%-8s %9d %8.3f %8.3f %7d %14d %13d %12.2f %10.2f %12.3f\n", count[i], rps[i], p50[i], p99[i],
             failed[i], slow[i], drops[i], p99[i] / first, p99[i] / p50[i], 1000 * count[i] / rps[i]
    print "(queue ms: clients / req/s, the mean wait of a request when every client waits for the one encoder)"
  }' "$work/burst"
echo
[ "${BENCH_ONLY:-}" != burst ] || exit 0

issue_on=$(new_encoder issue-on)
issue_off=$(new_encoder issue-off)
serve issue issue "$clients" "$requests" "$issue_on" "$issue_off"

# One folder for every ReadCard run and for the library alone. CardData layout: codes 001 002 115, then
# the start and the end of validity.
reads=$((clients * requests))
read_encoder=$(new_encoder read guest 00100211524031514202403171230)
serve read-1 read 1 "$reads" "$read_encoder" "$read_encoder"
serve read-n read "$clients" "$requests" "$read_encoder" "$read_encoder"
"$bin/icdll-cost" --folder "$read_encoder" --calls "$reads" ${library:+--library "$library"} \
  | sed 's/^/library, /' > "$work/library"

# table TITLE RESULTS...: rows of "label, req/s, p50, p99, failed", with ratios to the first baseline row.
table() {
  echo "$1"
  shift
  awk -F'\t' '
    { name[NR] = $1; rps[NR] = $2; p50[NR] = $3; p99[NR] = $4; failed[NR] = $5 }
    $1 == "baseline" && !base { base = NR }
    END {
      printf "%-22s %10s %10s %10s %8s %12s %12s\n", "server", "req/s", "p50 ms", "p99 ms", "failed",
             "req/s ratio", "p50 ratio"
      for (i = 1; i <= NR; i++)
        printf "%-22s %10d %10.3f %10.3f %8d %12.3f %12.3f\n", name[i], rps[i], p50[i], p99[i],
               failed[i], rps[i] / rps[base], p50[i] / p50[base]
    }' "$@"
  echo
}

# p50 FILE LABEL, rate FILE LABEL (requests or calls a second)
p50() {
  awk -F'\t' -v label="$2" '$1 == label { print $3 }' "$1"
}
rate() {
  awk -F'\t' -v label="$2" '$1 == label { print $2 }' "$1"
}

echo "Machine: $(nproc) cores, load average $load_at_start at the start; $encoder_note"
echo "keybridge: $keybridge; encoder library: ${library:-$bin/libICDLL.so}"
echo
table "Card issue: $clients clients x $requests requests, one connection per request" "$work/issue"
table "ReadCard: 1 client x $reads requests, one connection per request; the library alone, $reads calls" \
  "$work/read-1" "$work/library"
table "ReadCard: $clients clients x $requests requests" "$work/read-n"

awk -v on1="$(p50 "$work/read-1" "keybridge, log on")" -v off1="$(p50 "$work/read-1" "keybridge, log off")" \
    -v base1="$(p50 "$work/read-1" baseline)" -v lib="$(p50 "$work/library" "library, read+beep")" \
    -v onN="$(p50 "$work/read-n" "keybridge, log on")" -v offN="$(p50 "$work/read-n" "keybridge, log off")" \
    -v rateOnN="$(rate "$work/read-n" "keybridge, log on")" -v rateOffN="$(rate "$work/read-n" "keybridge, log off")" \
    -v libRate="$(rate "$work/library" "library, read+beep")" -v clients="$clients" '
  function row(text, value, aim) {
    printf "  %-58s %7.3f   (aim: at most %.1f, %s)\n", text, value, aim, value <= aim ? "met" : "NOT met"
  }
  function least(text, value, aim) {
    printf "  %-58s %7.3f   (aim: at least %.1f, %s)\n", text, value, aim, (value >= aim ? "met" : "NOT met")
  }
  BEGIN {
    print "ReadCard p50 ratios:"
    row("1 client: keybridge log off / (baseline + library)", off1 / (base1 + lib), 1.3)
    row("1 client: keybridge log on / log off", on1 / off1, 1.5)
    row(clients " clients: keybridge log on / log off", onN / offN, 1.5)
    print "ReadCard rate against the library'"'"'s own call rate (read+beep calls/s):"
    least(clients " clients: keybridge log off req/s / library calls/s", rateOffN / libRate, 0.8)
    least(clients " clients: keybridge log on req/s / library calls/s", rateOnN / libRate, 0.8)
  }'

if [ "$link" != 0 ]; then
  # The same card and library on both sides; the runs alternate, so that a change of the machine's load
  # meets both. keybridge's log is off; the host's log (always on) is on the memory file system.
  link_encoder=$(new_encoder link guest 00100211524031514202403171230)
  host_home=$encoders/host
  mkdir -p "$host_home"
  "$bin/encoder-host" --new-key "$host_home/link.key" >/dev/null
  host_port=$("$bin/pms-load" free-port)
  "$bin/encoder-host" --home "$host_home" --port "$host_port" --key link.key > "$work/encoder-host.out" 2>&1 &
  host=$!
  "$bin/pms-load" wait --port "$host_port" --seconds 60
  through_host="EncoderHost=127.0.0.1:$host_port\r\nEncoderKeyFile=$host_home/link.key\r\n"
  for run in "1 $reads" "$clients $requests"; do
    read -r count each <<< "$run"
    start_keybridge "link-$count-local" 0 "$link_encoder"
    load "link-$count" "in process" read "$count" "$each"
    stop_server
    start_keybridge "link-$count-host" 0 "$link_encoder" "$through_host"
    load "link-$count" "encoder-host" read "$count" "$each"
    stop_server
  done
  # The order: BENCH_CLIENTS clients issuing cards for a room each, keybridge's log on, in process and
  # through the host. A request is served out of order when its card is written while one that arrived
  # before it (its "收到消息" entry is earlier in the log) still waits.
  start_keybridge link-order-local 1 "$(new_encoder link-issue-local)"
  load link-order "in process, issue, log on" issue "$clients" "$requests"
  stop_server
  start_keybridge link-order-host 1 "$(new_encoder link-issue-host)" "$through_host"
  load link-order "encoder-host, issue, log on" issue "$clients" "$requests"
  stop_server
  stop_host
  # order HOME: the cards written, how many of them before an earlier request, and past how many at most.
  order() {
    iconv -f GBK -t UTF-8 "$work/$1"/[0-9]*.LOG | python3 -c '
import re, sys
lines = sys.stdin.read().splitlines()
waiting, served, overtook, furthest = [], 0, 0, 0
for i, line in enumerate(lines):
    if "收到消息:" in line and i + 1 < len(lines):
        room = re.search(r"<Room>(\d+)</Room>", lines[i + 1])
        if room:
            waiting.append(room.group(1))
    done = re.search(r"房间\((\d+)\)发卡(成功|失败)", line)
    if done and done.group(1) in waiting:
        ahead = waiting.index(done.group(1))
        served, overtook, furthest = served + 1, overtook + (ahead > 0), max(furthest, ahead)
        del waiting[ahead]
print(served, overtook, furthest)'
  }
  order_local=$(order link-order-local)
  order_host=$(order link-order-host)
  calls=$(iconv -f GBK -t UTF-8 "$host_home"/EncoderHost-*.LOG | tr -d '\r' | grep -c '调用 ReadCard，.*，结果 0$' || true)

  echo
  echo "The encoder library in keybridge's process and through encoder-host over loopback: ReadCard with"
  echo "keybridge's log off; card issue with the log on, for the order requests are served in:"
  printf "%-10s %-28s %10s %10s %10s %8s\n" clients encoder req/s "p50 ms" "p99 ms" failed
  for count in 1 "$clients" order; do
    awk -F'\t' -v clients="${count/order/$clients}" \
      '{ printf "%-10s %-28s %10d %10.3f %10.3f %8d\n", clients, $1, $2, $3, $4, $5 }' "$work/link-$count"
  done
  awk -v local1="$(p50 "$work/link-1" "in process")" -v host1="$(p50 "$work/link-1" encoder-host)" \
      -v localN="$(p50 "$work/link-$clients" "in process")" -v hostN="$(p50 "$work/link-$clients" encoder-host)" \
      -v p99N="$(awk -F'\t' '$1 == "encoder-host" { print $4 }' "$work/link-$clients")" \
      -v p99localN="$(awk -F'\t' '$1 == "in process" { print $4 }' "$work/link-$clients")" \
      -v clients="$clients" -v calls="$calls" -v expected=$((2 * reads)) \
      -v order_local="$order_local" -v order_host="$order_host" '
    BEGIN {
      added = host1 - local1
      printf "  %-58s %7.3f ms (aim: at most 1.0, %s)\n", "1 client: p50 through the host - in process", added,
             added <= 1 ? "met" : "NOT met"
      printf "  %-58s %7.3f ms (%.3f ms per queued request)\n", clients " clients: p50 through the host - in process",
             hostN - localN, (hostN - localN) / clients
      printf "  %-58s %7.3f    (in process: %.3f)\n", clients " clients: p99 / p50 through the host", p99N / hostN,
             p99localN / localN
      printf "  %-58s %7d    (of %d requests sent)\n", "ReadCard calls the host answered with 0", calls, expected
      split(order_local, l, " ")
      split(order_host, h, " ")
      printf "  %-58s %7d    (of %d cards written; the furthest past %d earlier requests)\n",
             clients " clients issuing in process: served before an earlier one", l[2], l[1], l[3]
      printf "  %-58s %7d    (of %d cards written; the furthest past %d earlier requests)\n",
             clients " clients issuing through the host: the same", h[2], h[1], h[3]
    }'
fi

echo
echo "Peak memory of keybridge --headless (log on):"
memory_encoder=$(new_encoder memory)
start_keybridge memory 1 "$memory_encoder"
timeout 600 "$bin/pms-load" hold --port "$port" --connections "$held" --pid "$server"
stop_server
echo
echo "Memory of replaying an earlier run's audit spool at start:"
"$bin/spool-replay"
echo
echo "Load average at the end: $(cut -d ' ' -f 1 /proc/loadavg)"
