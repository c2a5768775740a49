#!/usr/bin/env bash
# keybridge.exe with its window under Wine, driven from outside as an operator would (drive-window.exe):
# the window opens with its title and start line; Test opens the test dialog without a password, whose
# write button issues a card on the virtual encoder (ICDLL.dll in keybridge.exe's own process) with the
# outcome in its status line, the driver's log line and the audit row in Client.mdb; closing the window
# asks the administrator password and then ends the program. Run on a display (scripts/test-windows.sh
# runs the Windows stage on Xvfb), in a prefix with the Chinese fonts (scripts/wine-chinese-desktop.sh).
#
# Usage: window_end_to_end.sh WINDOWS_BIN LINUX_BIN [START_LIMIT_SECONDS]
#   WINDOWS_BIN  the folder with keybridge.exe, ICDLL.dll and drive-window.exe
#   LINUX_BIN    the folder with virtual-encoder
# WINE is the Wine command, words split at blanks (default: wine); WINEPREFIX is used as it is set.
set -euo pipefail
win_bin=$(cd "${1:?usage: window_end_to_end.sh WINDOWS_BIN LINUX_BIN [START_LIMIT_SECONDS]}" && pwd)
bin=$(cd "${2:?usage: window_end_to_end.sh WINDOWS_BIN LINUX_BIN [START_LIMIT_SECONDS]}" && pwd)
limit=${3:-120}
read -ra wine <<<"${WINE:-wine}"
export WINEDEBUG=${WINEDEBUG:--all}
[ -n "${DISPLAY:-}" ] || { echo "window end-to-end: no display (DISPLAY)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/keybridge-wine-window.XXXXXX")
home=$work/home
encoder=$work/encoder
program_pid=""
cleanup() {
  [ -z "$program_pid" ] || kill -KILL "$program_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() {
  echo "window end-to-end: $*" >&2
  [ -s "$home/stdout.txt" ] && sed 's|^|  stdout: |' "$home/stdout.txt" >&2
  exit 1
}
locales=$work/locales
mkdir -p "$locales" "$home"
localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8" >/dev/null 2>&1 || fail "localedef could not make zh_CN.UTF-8"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
run() { LOCPATH=$locales LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 "${wine[@]}" "$@"; }
drive() { run "$win_bin/drive-window.exe" "$@" | tr -d '\r'; }

"$bin/virtual-encoder" init "$encoder" >/dev/null
"$bin/virtual-encoder" put "$encoder" blank >/dev/null
printf '[DoorlockOption]\r\nPortName=COM1\r\nAppPath=%s\r\nSaveDoorlockRecord=1\r\n' "$(windows_path "$encoder")" \
  >"$home/Option.ini"
whome=$(windows_path "$home")
run "$win_bin/keybridge.exe" --home "$whome" --create-database >/dev/null || fail "--create-database failed"
started=$SECONDS

# The window, as the Start menu opens it: no --headless; the port the system chooses.
(cd "$win_bin" && exec env LOCPATH="$locales" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 "${wine[@]}" ./keybridge.exe \
  --home "$whome" --port 0 >"$home/stdout.txt" 2>&1) &
program_pid=$!
title=岚帆Tavo门锁接口
drive wait "$title" "$limit" || fail "no window '$title' within ${limit}s"
echo "window end-to-end: the window is open after $((SECONDS - started))s"

drive menu "$title" 30 tt || fail "the window took no keys"  # 工具(&T), 测试(&T)
drive click 测试 30 写卡 || fail "no test dialog with a button 写卡"
outcome=$(drive lines 测试 10 KeybridgeStatusLine)
number=$(sed -n 's|^[0-9:]\{8\} 发卡成功,卡号为:\([0-9]*\)$|\1|p' <<<"$outcome")
[ -n "$number" ] || fail "the test dialog's status line says: $outcome"
card=$("$bin/virtual-encoder" show "$encoder")
[[ $card == "guest 000001001"* ]] || fail "the encoder holds '$card' after the write"
drive close 测试 10 || fail "the test dialog did not close"

# Closing asks the password first; the right one ends the program.
drive close "$title" 10 || fail "the window did not take its close"
drive type 请输入管理员密码 30 tesvik || fail "no password prompt after the close"
drive click 请输入管理员密码 10 确定 || fail "no OK button on the prompt"
ended() { ! kill -0 "$program_pid" 2>/dev/null; }
deadline=$((SECONDS + 60))
until ended; do
  [ "$SECONDS" -lt "$deadline" ] || fail "keybridge.exe did not end after the password"
  sleep 0.2
done
status=0
wait "$program_pid" || status=$?
program_pid=""
[ "$status" -eq 0 ] || fail "keybridge.exe ended with $status"

log=$(iconv -f GBK -t UTF-8 "$home"/*.LOG) || fail "the log is not GBK"
logged=$(grep "发卡成功,卡号为:$number" <<<"$log") || fail "the log has no issue of card $number:
$log"
row=$(sqlite3 "$home/Client.mdb" "select CardNo, RoomNo, CardType, GuestName from T_IssueCardRecord")
[ "$row" = "$number|000101|1|Test" ] || fail "Client.mdb holds: $row"
echo "window end-to-end: the test dialog said: $outcome"
echo "window end-to-end: the log: ${logged%$'\r'}"
echo "window end-to-end: T_IssueCardRecord: $row"
echo "window end-to-end: passed in $((SECONDS - started))s"
