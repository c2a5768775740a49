#!/usr/bin/env bash
# keybridge.exe's record store through ODBC under 64-bit Wine, as a hotel points it at a database it runs
# already: [Database] Connection names a data source (odbc://DSN=...) of an odbc.ini made here. Wine's
# odbc32.dll hands the calls to unixODBC, whose SQLite driver reaches a database file. --create-database
# makes the tables through it and --check names the data source; served to the Linux keybridge-client, a
# new card and then a copy card write the room and their audit rows (the copy card takes the room's
# stored check-in moment, so both carry one card number), with the guest's Chinese name, read back with
# the sqlite3 tool. A real Windows alone can show its own driver manager and the Access driver.
#
# Usage: odbc_test.sh WINDOWS_BIN LINUX_BIN
#   WINDOWS_BIN  the folder with the 64-bit keybridge.exe and ICDLL.dll
#   LINUX_BIN    the folder with keybridge-client and virtual-encoder
# WINE is the 64-bit Wine command (default: wine64); WINEPREFIX is used as it is set (a throw-away one
# otherwise).
set -euo pipefail
win_bin=$(cd "${1:?usage: odbc_test.sh WINDOWS_BIN LINUX_BIN}" && pwd)
bin=$(cd "${2:?usage: odbc_test.sh WINDOWS_BIN LINUX_BIN}" && pwd)
wine=${WINE:-wine64}
export WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d "${TMPDIR:-/tmp}/keybridge-odbc.XXXXXX")
if [ -z "${WINEPREFIX:-}" ]; then export WINEPREFIX=$work/prefix; fi
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || kill -KILL "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "ODBC test: $*" >&2
  [ -s "$work/stdout.txt" ] && sed 's/^/  stdout: /' "$work/stdout.txt" >&2
  [ -s "$work/stderr.txt" ] && sed 's/^/  stderr: /' "$work/stderr.txt" >&2
  exit 1
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
kb() { timeout 120 "$wine" "$work/keybridge.exe" "$@" </dev/null 2>&1 | tr -d '\r'; }

# The data source: unixODBC's SQLite driver (registered by Debian's libsqliteodbc) on a file.
grep -q '^\[SQLite3\]' /etc/odbcinst.ini 2>/dev/null || fail "unixODBC has no SQLite3 driver (Debian's libsqliteodbc)"
export ODBCINI=$work/odbc.ini
printf '[keybridge-test]\nDriver=SQLite3\nDatabase=%s\n' "$work/hotel.db" >"$ODBCINI"
home=$work/home
mkdir -p "$home"
cp "$win_bin/keybridge.exe" "$win_bin/ICDLL.dll" "$work/"
"$bin/virtual-encoder" init "$home/encoder" >/dev/null
"$bin/virtual-encoder" set "$home/encoder" dispenser on >/dev/null
printf '[DoorlockOption]\r\nPortName=COM1\r\nAppPath=%s\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n[Database]\r\nConnection=odbc://DSN=keybridge-test\r\n' \
  "$(windows_path "$home/encoder")" >"$home/Option.ini"
whome=$(windows_path "$home")

out=$(kb --home "$whome" --create-database) || fail "--create-database through ODBC: $out"
[ "$(sqlite3 "$work/hotel.db" "select group_concat(name, ' ') from (select name from sqlite_master where type = 'table' order by name)")" = \
  "T_IssueCardRecord T_Room" ] || fail "--create-database made no tables in the data source's file: $out"
out=$(kb --home "$whome" --check) || fail "--check: $out"
grep -qxF "记录库: odbc DSN=keybridge-test，已连接" <<<"$out" || fail "--check has no line of the data source: $out"

(exec "$wine" "$work/keybridge.exe" --headless --home "$whome" --port 0 </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt") &
server_pid=$!
deadline=$((SECONDS + 120))
port=""
while [ -z "$port" ]; do
  kill -0 "$server_pid" 2>/dev/null || fail "keybridge.exe ended before it listened"
  [ "$SECONDS" -lt "$deadline" ] || fail "keybridge.exe did not listen within 120 s"
  port=$({ tr -d '\r' <"$work/stdout.txt"; } 2>/dev/null | sed -n 's/^监听地址: 0\.0\.0\.0:\([0-9][0-9]*\)$/\1/p' || true)
  [ -n "$port" ] || sleep 0.2
done
issue() {
  "$bin/keybridge-client" --port "$port" --timeout 60 issue --building 1 --floor 2 --room 15 --guest 张三 \
    --register-id 登记01 --checkin "$(date '+%F %T')" --checkout "$(date -d tomorrow +%F) 12:00" "$@"
}
first=$(issue) || fail "the new card: $first"
copy=$(issue --copy) || fail "the copy card: $copy"
number=$(sed -n 's|.*<CardNo>\([0-9]*\)</CardNo>.*|\1|p' <<<"$first")
[ -n "$number" ] && [ "$copy" = "$first" ] || fail "the copy card did not take the room's moment: $first / $copy"
kill -INT "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=""
[ "$status" -eq 0 ] || fail "keybridge.exe ended with $status"

rows=$(sqlite3 "$work/hotel.db" "select RoomNo from T_Room; select RegisterId, CardNo, RoomNo, IsCopy, GuestName from T_IssueCardRecord order by IsCopy")
[ "$rows" = "1215
登记01|$number|1215|0|张三
登记01|$number|1215|1|张三" ] || fail "the data source holds:
$rows"
echo "ODBC test: passed (a new and a copy card, card $number, through odbc://DSN=keybridge-test)"
