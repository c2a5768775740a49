#!/usr/bin/env bash
# keybridge.exe under Wine with the Windows virtual encoder (ICDLL.dll beside it, loaded in its own
# process) and a SQLite Client.mdb, in a home whose path is Chinese, on a Windows whose code page is 936
# (GBK): --version, --create-database and --check; then, served to the Linux keybridge-client over
# loopback, a card issued with a Chinese guest name, read and erased with the exact answers, the card
# checked on the same lock-system folder (whose name is Chinese too) with the Linux virtual-encoder, the
# audit row and the room in Client.mdb, the GBK log, and a stop by Ctrl+C that the status output ends with.
#
# Usage: keybridge_end_to_end.sh WINDOWS_BIN LINUX_BIN [START_LIMIT_SECONDS]
#   WINDOWS_BIN  the folder with keybridge.exe and ICDLL.dll
#   LINUX_BIN    the folder with keybridge-client and virtual-encoder
# WINE is the Wine command, words split at blanks (default: wine); WINEPREFIX is used as it is set (a
# throw-away one otherwise). The code page comes from a zh_CN.UTF-8 locale made here with localedef.
set -euo pipefail
win_bin=$(cd "${1:?usage: keybridge_end_to_end.sh WINDOWS_BIN LINUX_BIN [START_LIMIT_SECONDS]}" && pwd)
bin=$(cd "${2:?usage: keybridge_end_to_end.sh WINDOWS_BIN LINUX_BIN [START_LIMIT_SECONDS]}" && pwd)
start_limit=${3:-120}
read -ra wine <<<"${WINE:-wine}"
export WINEDEBUG=${WINEDEBUG:--all}

work=$(mktemp -d "${TMPDIR:-/tmp}/keybridge-wine-kb.XXXXXX")
if [ -z "${WINEPREFIX:-}" ]; then export WINEPREFIX=$work/prefix; fi
programs="$work/程序"
home="$work/前台 家"
encoder="$work/门锁系统"
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || kill -KILL "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "keybridge.exe end-to-end: $*" >&2
  for file in "$home"/stdout.txt "$home"/stderr.txt; do
    [ -s "$file" ] && sed "s|^|  ${file#"$work"/}: |" "$file" >&2
  done
  exit 1
}

# Wine's Windows, Chinese: its ANSI code page follows the Unix locale, which must exist for it.
locales=$work/locales
mkdir -p "$locales"
localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8" >/dev/null 2>&1 ||
  fail "localedef could not make zh_CN.UTF-8 (Debian's locales package)"
# A Windows program's output, its CR LF line ends as LF.
windows() { LOCPATH=$locales LC_ALL=zh_CN.UTF-8 "${wine[@]}" "$@" | tr -d '\r'; }

# The name a Windows program gives a Linux path: Wine's drive Z: is the root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# A port nobody listens on now (keybridge's port settings take no 0 yet).
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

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

mkdir -p "$programs" "$home"
cp "$win_bin/keybridge.exe" "$win_bin/ICDLL.dll" "$programs/"
started=$SECONDS
[ "$(windows "$programs/keybridge.exe" --version)" = "keybridge 1.0.0" ] || fail "keybridge.exe --version"

"$bin/virtual-encoder" init "$encoder" >/dev/null
"$bin/virtual-encoder" set "$encoder" dispenser on >/dev/null
port=$(free_port)
# Option.ini as a hotel writes it: GBK, CR LF.
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nPortName=COM1\r\nAppPath=%s\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n' \
  "$port" "$(windows_path "$encoder")" | iconv -f UTF-8 -t GBK >"$home/Option.ini"
whome=$(windows_path "$home")

created=$(windows "$programs/keybridge.exe" --home "$whome" --create-database 2>&1) ||
  fail "keybridge.exe --create-database failed: $created"
[ "$created" = "keybridge: 已在 $whome 的数据库中建好表 T_Room 和 T_IssueCardRecord" ] ||
  fail "keybridge.exe --create-database said: $created"
check=$(windows "$programs/keybridge.exe" --home "$whome" --check 2>&1) || fail "keybridge.exe --check failed: $check"
for line in "主目录: $whome" "门锁发卡器: 库 ICDLL.dll，端口 COM1，已打开" "记录库: sqlite3 $whome\\Client.mdb，已连接"; do
  grep -qxF "$line" <<<"$check" || fail "keybridge.exe --check has no line '$line':
$check"
done
echo "keybridge.exe end-to-end: --version, --create-database and --check after $((SECONDS - started))s"

(cd "$programs" && exec env LOCPATH="$locales" LC_ALL=zh_CN.UTF-8 "${wine[@]}" "$programs/keybridge.exe" \
  --headless --home "$whome" >"$home/stdout.txt" 2>"$home/stderr.txt") &
server_pid=$!
listening() {
  kill -0 "$server_pid" 2>/dev/null || fail "keybridge.exe ended before it listened"
  tr -d '\r' 2>/dev/null <"$home/stdout.txt" | grep -qxF "监听地址: 0.0.0.0:$port"
}
wait_for "$start_limit" "keybridge.exe did not listen" listening
echo "keybridge.exe end-to-end: serving after $((SECONDS - started))s"

client() { "$bin/keybridge-client" --port "$port" --timeout 60 "$@"; }
answer() {
  printf '<DoorResponse><RequestID></RequestID><ResultCode>%s</ResultCode><ResultMessage>%s</ResultMessage><CardNo>%s</CardNo></DoorResponse>' "$@"
}
# expect WANTED ARGS...: the client's answer document, exactly.
expect() {
  local wanted=$1 got
  shift
  got=$(client "$@" 2>&1) || true
  [ "$got" = "$wanted" ] || fail "keybridge-client $*: answered
$got
wanted
$wanted"
}

checkout=$(date -d tomorrow +%F)
issued=$(client issue --building 1 --floor 2 --room 15 --guest 张三 --register-id 登记01 \
  --checkin "$(date '+%F %T')" --checkout "$checkout 12:00") || fail "the card was not issued: $issued"
number=$(sed -n 's|.*<CardNo>\([0-9]*\)</CardNo>.*|\1|p' <<<"$issued")
[ -n "$number" ] || fail "no card number in: $issued"
[ "$issued" = "$(answer 200 发卡成功 "$number")" ] || fail "the issue answered $issued"
card=$("$bin/virtual-encoder" show "$encoder")
[[ $card == "guest 001002015"* ]] || fail "the Linux tool sees '$card' on the encoder after the issue"
expect "$(answer 200 读卡成功 "$number")" read
expect "$(answer 200 "注销卡成功 " 0)" erase
expect "$(answer 500 读卡失败 0)" read
[ "$("$bin/virtual-encoder" show "$encoder")" = blank ] || fail "the card is not blank after the erase"
echo "keybridge.exe end-to-end: issued, read and erased card $number after $((SECONDS - started))s"

# Ctrl+C (Wine turns SIGINT into the console's event) stops it after the requests under way.
kill -INT "$server_pid"
stopped() { ! kill -0 "$server_pid" 2>/dev/null; }
wait_for 60 "keybridge.exe did not stop on Ctrl+C" stopped
status=0
wait "$server_pid" || status=$?
server_pid=""
[ "$status" -eq 0 ] || fail "keybridge.exe ended with $status"

# The audit row and the room, in UTF-8 whatever the code page; the log in GBK with the guest's name.
rows=$(sqlite3 "$home/Client.mdb" "select RegisterId, CardNo, RoomNo, GuestName from T_IssueCardRecord; select RoomNo from T_Room")
[ "$rows" = "登记01|$number|1215|张三
1215" ] || fail "Client.mdb holds:
$rows"
log=$(iconv -f GBK -t UTF-8 "$home"/*.LOG) || fail "the log is not GBK"
grep -q "张三" <<<"$log" || fail "the log has no guest name 张三:
$log"
grep -q "发卡成功,卡号为:$number" <<<"$log" || fail "the log has no issue of card $number:
$log"
tr -d '\r' <"$home/stdout.txt" | tail -1 | grep -qxF "接口监听服务器已经停止。" ||
  fail "the status output does not end with the listener's stop"
echo "keybridge.exe end-to-end: passed in $((SECONDS - started))s (code page 936, home $whome)"
