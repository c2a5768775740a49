#!/usr/bin/env bash
# keybridge on Linux driving the Windows encoder-host.exe (under Wine) and its ICDLL.dll, the virtual
# encoder: a key made by the Windows program, the first card issued, read and erased with the exact
# answers, the card checked on the same folder with the Linux virtual-encoder (the state files are one
# format), and a stop that the host logs.
#
# Usage: end_to_end.sh WINDOWS_BIN LINUX_BIN [START_LIMIT_SECONDS]
#   WINDOWS_BIN  the folder with encoder-host.exe and ICDLL.dll
#   LINUX_BIN    the folder with keybridge, keybridge-client, virtual-encoder and encoder-host
# ONE_RUN=1 starts the Windows program once only (the key then made by the Linux encoder-host, in the same
# format), for a Wine whose every start is slow (32-bit through an emulator).
# WINE is the Wine command, words split at blanks (default: wine); WINEPREFIX is used as it is set (a
# throw-away one otherwise).
set -euo pipefail
win_bin=$(cd "${1:?usage: end_to_end.sh WINDOWS_BIN LINUX_BIN [START_LIMIT_SECONDS]}" && pwd)
bin=$(cd "${2:?usage: end_to_end.sh WINDOWS_BIN LINUX_BIN [START_LIMIT_SECONDS]}" && pwd)
start_limit=${3:-120}
read -ra wine <<<"${WINE:-wine}"
export WINEDEBUG=${WINEDEBUG:--all}

work=$(mktemp -d "${TMPDIR:-/tmp}/keybridge-wine-e2e.XXXXXX")
if [ -z "${WINEPREFIX:-}" ]; then export WINEPREFIX=$work/prefix; fi
host_home=$work/host
home=$work/keybridge
encoder=$work/encoder
host_pid=""
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || kill -KILL "$server_pid" 2>/dev/null || true
  [ -z "$host_pid" ] || kill -KILL "$host_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "windows end-to-end: $*" >&2
  for file in "$host_home"/stdout.txt "$host_home"/stderr.txt "$home"/stderr.txt; do
    [ -s "$file" ] && sed "s|^|  ${file#"$work"/}: |" "$file" >&2
  done
  exit 1
}

# The name a Windows program gives a Linux path: Wine's drive Z: is the root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The port a program printed in its start line: listened_port FILE PATTERN (PATTERN ends where the port
# begins); empty while it has not printed it. Every program binds port 0 itself and says where it listens.
listened_port() { sed -n "s/.*$2\([0-9][0-9]*\).*/\1/p" "$1" 2>/dev/null | head -1; }

# wait_for SECONDS DESCRIPTION COMMAND...: runs COMMAND until it succeeds, for at most SECONDS.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what: not within ${limit}s"
    sleep 0.2
  done
}

mkdir -p "$host_home" "$home"
cp "$win_bin/encoder-host.exe" "$win_bin/ICDLL.dll" "$host_home/"
started=$SECONDS

# The key, made by the Windows program and copied to keybridge's home as a user would.
if [ "${ONE_RUN:-0}" = 1 ]; then
  "$bin/encoder-host" --new-key "$host_home/link.key" >/dev/null
else
  "${wine[@]}" "$host_home/encoder-host.exe" --new-key "$(windows_path "$host_home/link.key")" >"$work/new-key.txt" 2>&1 ||
    fail "encoder-host.exe --new-key failed: $(cat "$work/new-key.txt")"
fi
grep -Eqx '[0-9a-f]{64}' "$host_home/link.key" || fail "the key file does not hold 64 hex digits"
install -m 0600 "$host_home/link.key" "$home/link.key"  # as keybridge wants a key: private
echo "windows end-to-end: key made after $((SECONDS - started))s"

"$bin/virtual-encoder" init "$encoder" >/dev/null
"$bin/virtual-encoder" set "$encoder" dispenser on >/dev/null

(cd "$host_home" && exec "${wine[@]}" "$host_home/encoder-host.exe" --home "$(windows_path "$host_home")" \
  --key link.key --port 0 >"$host_home/stdout.txt" 2>"$host_home/stderr.txt") &
host_pid=$!
host_started() {
  kill -0 "$host_pid" 2>/dev/null || fail "encoder-host.exe ended before it started"
  host_port=$(listened_port "$host_home/stdout.txt" "发卡器主机已经启动，端口 ")
  [ -n "$host_port" ]
}
wait_for "$start_limit" "encoder-host.exe did not start" host_started
echo "windows end-to-end: encoder-host.exe serving after $((SECONDS - started))s"

printf '[DoorlockOption]\r\nPortName=COM1\r\nAppPath=%s\r\nEncoderHost=127.0.0.1:%s\r\nEncoderKeyFile=link.key\r\n' \
  "$(windows_path "$encoder")" "$host_port" >"$home/Option.ini"
"$bin/keybridge" --home "$home" --create-database >/dev/null || fail "keybridge --create-database failed"
check=$("$bin/keybridge" --home "$home" --check 2>&1) || fail "keybridge --check through the host failed: $check"
"$bin/keybridge" --headless --home "$home" --port 0 >"$home/stdout.txt" 2>"$home/stderr.txt" &
server_pid=$!
listening() {
  kill -0 "$server_pid" 2>/dev/null || fail "keybridge ended before it listened"
  port=$(listened_port "$home/stdout.txt" "监听地址: 0.0.0.0:")
  [ -n "$port" ]
}
wait_for 60 "keybridge did not listen" listening

client() { "$bin/keybridge-client" --port "$port" --timeout 60 "$@"; }
# expect WANTED ARGS...: the client's answer document, exactly.
expect() {
  local wanted=$1 answer
  shift
  answer=$(client "$@" 2>&1) || true
  [ "$answer" = "$wanted" ] || fail "keybridge-client $*: answered
$answer
wanted
$wanted"
}
answer() {
  printf '<DoorResponse><RequestID></RequestID><ResultCode>%s</ResultCode><ResultMessage>%s</ResultMessage><CardNo>%s</CardNo></DoorResponse>' "$@"
}

checkout=$(date -d tomorrow +%F)
issued=$(client issue --building 1 --floor 2 --room 15 --checkin "$(date '+%F %T')" --checkout "$checkout 12:00") ||
  fail "the card was not issued: $issued"
number=$(sed -n 's|.*<CardNo>\([0-9]*\)</CardNo>.*|\1|p' <<<"$issued")
[ -n "$number" ] || fail "no card number in: $issued"
[ "$issued" = "$(answer 200 发卡成功 "$number")" ] || fail "the issue answered $issued"
card=$("$bin/virtual-encoder" show "$encoder")
[[ $card == "guest 001002015"* ]] || fail "the Linux tool sees '$card' on the encoder after the issue"
expect "$(answer 200 读卡成功 "$number")" read
expect "$(answer 200 "注销卡成功 " 0)" erase
expect "$(answer 500 读卡失败 0)" read
[ "$("$bin/virtual-encoder" show "$encoder")" = blank ] || fail "the card is not blank after the erase"
echo "windows end-to-end: issued, read and erased card $number after $((SECONDS - started))s"

kill -TERM "$server_pid"
wait "$server_pid" || fail "keybridge did not stop cleanly"
server_pid=""

# The host's log: every call, with its result, and nothing of the key.
log=$(iconv -f GBK -t UTF-8 "$host_home"/EncoderHost-*.LOG)
for call in "OpenPort，结果 0" "IssueCard，结果 0" "ReadCard，结果 0" "CancelCard，结果 0" "ReadCard，结果 7"; do
  grep -q "调用 ${call%%，*}.*，${call#*，}" <<<"$log" || fail "the host's log has no call $call:
$log"
done
if grep -qF "$(head -c 16 "$host_home/link.key")" <<<"$log"; then fail "the host's log holds the key"; fi

# Ctrl+C (Wine turns SIGINT into the console's event) stops the host, which says so.
kill -INT "$host_pid"
stopped() { ! kill -0 "$host_pid" 2>/dev/null; }
wait_for 30 "encoder-host.exe did not stop on Ctrl+C" stopped
status=0
wait "$host_pid" || status=$?
host_pid=""
[ "$status" -eq 0 ] || fail "encoder-host.exe ended with $status"
iconv -f GBK -t UTF-8 "$host_home"/EncoderHost-*.LOG | tail -1 | grep -q "发卡器主机已经停止" ||
  fail "the host's log does not end with its stop"
echo "windows end-to-end: passed in $((SECONDS - started))s"
