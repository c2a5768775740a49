#!/usr/bin/env bash
# keybridge.exe under Wine with the Windows virtual encoder (ICDLL.dll beside it, loaded in its own
# process) and a SQLite Client.mdb, in a home whose path is Chinese, on a Windows whose code page is 936
# (GBK): --version, --create-database and --check; then, served to the Linux keybridge-client over
# loopback, a card issued with a Chinese guest name, read and erased with the exact answers, the card
# checked on the same lock-system folder (whose name is Chinese too) with the Linux virtual-encoder, the
# audit row and the room in Client.mdb, the GBK log, and a stop by Ctrl+C that the status output ends with.
# The same requests go to the Linux keybridge first, on a home of its own with the same settings, and the
# two runs are compared byte for byte: the answers, the card data, the day's log lines after their time
# stamps (from the first request on) and the rows of Client.mdb, with the card's check-in moment (the
# time of the run) masked and the rows' operating times left out. Each program binds port 0 itself; the
# test reads the port from its status line "监听地址: 0.0.0.0:N".
#
# Usage: keybridge_end_to_end.sh WINDOWS_BIN LINUX_BIN [START_LIMIT_SECONDS]
#   WINDOWS_BIN  the folder with keybridge.exe and ICDLL.dll
#   LINUX_BIN    the folder with keybridge, keybridge-client and virtual-encoder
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

# settings HOME ENCODER: Option.ini as a hotel writes it (GBK, CR LF), naming ENCODER as the lock system.
settings() {
  printf '[DoorlockOption]\r\nPortName=COM1\r\nAppPath=%s\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n' "$2" |
    iconv -f UTF-8 -t GBK >"$1/Option.ini"
}
"$bin/virtual-encoder" init "$encoder" >/dev/null
"$bin/virtual-encoder" set "$encoder" dispenser on >/dev/null
settings "$home" "$(windows_path "$encoder")"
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

answer() {
  printf '<DoorResponse><RequestID></RequestID><ResultCode>%s</ResultCode><ResultMessage>%s</ResultMessage><CardNo>%s</CardNo></DoorResponse>' "$@"
}
checkout=$(date -d tomorrow +%F)
# serve HOME ENCODER COMMAND...: starts the server COMMAND on HOME, then asks it: a card issued, read,
# erased and read again. Into HOME: each answer (answers.txt), the encoder's card after the issue
# (card.txt) and the card's number (number.txt). Stops it with Ctrl+C (Wine turns SIGINT into the
# console's event), which ends it after the requests under way, with exit code 0.
serve() {
  local served=$1 lock=$2 port="" deadline=$((SECONDS + start_limit)) status=0 number
  shift 2
  (cd "$programs" && exec "$@" --headless --home "$(program_path "$served")" --port 0 \
    >"$served/stdout.txt" 2>"$served/stderr.txt") &
  server_pid=$!
  while [ -z "$port" ]; do
    kill -0 "$server_pid" 2>/dev/null || fail "$1 ended before it listened"
    [ "$SECONDS" -lt "$deadline" ] || fail "$1 did not listen within ${start_limit}s"
    port=$({ tr -d '\r' <"$served/stdout.txt"; } 2>/dev/null | sed -n 's/^监听地址: 0\.0\.0\.0:\([0-9][0-9]*\)$/\1/p' || true)
    [ -n "$port" ] || sleep 0.2
  done
  client() { "$bin/keybridge-client" --port "$port" --timeout 60 "$@" 2>&1 || true; }
  client issue --building 1 --floor 2 --room 15 --guest 张三 --register-id 登记01 \
    --checkin "2024-01-31 14:20" --checkout "$checkout 12:00" >"$served/answers.txt"
  "$bin/virtual-encoder" show "$lock" >"$served/card.txt"
  for request in read erase read; do
    client "$request" >>"$served/answers.txt"
  done
  number=$(sed -n '1s|.*<CardNo>\([0-9]*\)</CardNo>.*|\1|p' "$served/answers.txt")
  [ -n "$number" ] || fail "no card number in the issue's answer: $(head -1 "$served/answers.txt")"
  echo "$number" >"$served/number.txt"
  kill -INT "$server_pid"
  wait "$server_pid" || status=$?
  server_pid=""
  [ "$status" -eq 0 ] || fail "$1 ended with $status"
}

# The Linux build first, on a home and a lock-system folder of its own with the same settings.
linux_home="$work/Linux 前台 家"
linux_encoder="$work/Linux 门锁系统"
mkdir -p "$linux_home"
"$bin/virtual-encoder" init "$linux_encoder" >/dev/null
"$bin/virtual-encoder" set "$linux_encoder" dispenser on >/dev/null
settings "$linux_home" "$linux_encoder"
"$bin/keybridge" --home "$linux_home" --create-database >/dev/null
program_path() { printf '%s' "$1"; }
serve "$linux_home" "$linux_encoder" "$bin/keybridge"
program_path() { windows_path "$1"; }
serve "$home" "$encoder" env LOCPATH="$locales" LC_ALL=zh_CN.UTF-8 "${wine[@]}" "$programs/keybridge.exe"
echo "keybridge.exe end-to-end: served and stopped after $((SECONDS - started))s"

number=$(cat "$home/number.txt")
[ "$(cat "$home/answers.txt")" = "$(answer 200 发卡成功 "$number")
$(answer 200 读卡成功 "$number")
$(answer 200 "注销卡成功 " 0)
$(answer 500 读卡失败 0)" ] || fail "keybridge.exe answered:
$(cat "$home/answers.txt")"
[[ $(cat "$home/card.txt") == "guest 001002015"* ]] ||
  fail "the Linux tool sees '$(cat "$home/card.txt")' on the encoder after the issue"
[ "$("$bin/virtual-encoder" show "$encoder")" = blank ] || fail "the card is not blank after the erase"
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

# The two runs byte for byte. The card's check-in moment is the time of the run: to the minute on the
# card, which its number names (the last ten digits, yymmddhhnn), to the second in the rows; it becomes
# <moment> in both. The rows' operating times, the moment a row was added, are left out.
same() {
  local what=$1 linux windows
  linux=$(normal "$linux_home" "$2") windows=$(normal "$home" "$2")
  [ "$linux" = "$windows" ] || fail "$what differ from the Linux build's:
$(diff <(echo "$linux") <(echo "$windows") | sed 's/^/  /')"
}
normal() {
  local moment
  moment=$(cut -c5- "$1/number.txt")
  eval "$2" | LC_ALL=C sed -e "s/${moment}/<moment>/g" \
    -e "s/20${moment:0:2}-${moment:2:2}-${moment:4:2} ${moment:6:2}:${moment:8:2}:[0-9][0-9]/<moment>/g"
}
same "the answers" 'cat "$1/answers.txt"'
same "the card data" 'cat "$1/card.txt"'
# The log's bytes (GBK) from the first request on, after each entry's time stamp; the lines of an entry
# that has several (the request document) as they are.
same "the log lines" 'LC_ALL=C sed -n "/^.\{20\}\xca\xd5\xb5\xbd\xcf\xfb\xcf\xa2: /,\$p" "$1"/*.LOG |
  LC_ALL=C sed -E "s/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} //"'
same "the rows" 'sqlite3 "$1/Client.mdb" "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName from T_IssueCardRecord; select * from T_Room"'
echo "keybridge.exe end-to-end: the answers, the card, the log lines and the rows as the Linux build's"
echo "keybridge.exe end-to-end: passed in $((SECONDS - started))s (code page 936, home $whome)"
