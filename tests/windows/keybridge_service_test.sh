#!/usr/bin/env bash
# keybridge.exe as Windows services under Wine's service manager, one per desk, in a throw-away Wine
# prefix: install refuses a home that --check finds a problem in and registers nothing; it registers the
# rest (auto start, LocalSystem, its command line quoted, restart after a failure); a second install of
# the same desk is refused. Started by the service manager, the desk serves the Linux keybridge-client,
# and a stop that comes while a card is being written answers that request ("200") first, then ends with
# exit code 0, the audit row written. Two desks on one PC, each its own service, home, port and encoder;
# uninstalling one leaves the other serving, and the homes stay. Each service binds port 0 itself
# (--port 0) and the test reads the port from the service's log line "监听地址: 0.0.0.0:N".
#
# Usage: tests/windows/keybridge_service_test.sh BUILD-WIN-X86_64 LINUX-BUILD
# LINUX-BUILD holds bin/keybridge (to make the databases), bin/keybridge-client and bin/virtual-encoder.
# Wine's service manager restarts no program that fails, so only install's word for the restart is checked.
set -euo pipefail

BUILD=$(realpath "${1:?usage: keybridge_service_test.sh BUILD-WIN-X86_64 LINUX-BUILD}")
LINUX=$(realpath "${2:?usage: keybridge_service_test.sh BUILD-WIN-X86_64 LINUX-BUILD}")
SERVICE=Keybridge
LIMIT=120

WORK=$(mktemp -d)
. "$(dirname "$0")/wine_services.sh"
encoder() { "$LINUX/bin/virtual-encoder" "$@"; }
client() { timeout "$LIMIT" "$LINUX/bin/keybridge-client" --timeout 60 "$@"; }

PROGRAM_DIR="$WORK/Program Files/keybridge"
mkdir -p "$PROGRAM_DIR"
cp "$BUILD/bin/keybridge.exe" "$BUILD/bin/ICDLL.dll" "$PROGRAM_DIR/"
KB="$PROGRAM_DIR/keybridge.exe"
home_of() { echo "$WORK/desk homes/$1"; }
log_text() { cat "$(home_of "$1")"/*.LOG 2>/dev/null | iconv -f GBK -t UTF-8 | tr -d '\r'; }
# A desk's home as a hotel keeps it: Option.ini in GBK with CR LF, naming its lock-system folder (made
# only with MAKE_ENCODER=1), and the empty database (the same file on Linux and Windows).
make_home() {
    local home
    home=$(home_of "$1")
    mkdir -p "$home"
    printf '[DoorlockOption]\r\nPortName=COM1\r\nAppPath=%s\r\nSaveDoorlockRecord=1\r\n' "$(winpath "$home")\\encoder" |
        iconv -f UTF-8 -t GBK >"$home/Option.ini"
    "$LINUX/bin/keybridge" --home "$home" --create-database >/dev/null
}
make_encoder() {
    encoder init "$(home_of "$1")/encoder" >/dev/null
    encoder set "$(home_of "$1")/encoder" dispenser on >/dev/null
}
# listen_port DESK N: the port of the desk's N-th start, from its log, waiting at most LIMIT seconds.
listen_port() {
    local deadline=$((SECONDS + LIMIT)) port
    while :; do
        port=$(log_text "$1" | sed -n 's/^.\{20\}监听地址: 0\.0\.0\.0:\([0-9][0-9]*\)$/\1/p' | sed -n "$2p")
        [[ -n $port ]] && { echo "$port"; return 0; }
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}
# wait_log DESK TEXT: waits at most LIMIT seconds for a log entry of the desk that ends with TEXT.
wait_log() {
    local deadline=$((SECONDS + LIMIT))
    until log_text "$1" | grep -qE "^.{20}$2\$"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}
answer() {
    printf '<DoorResponse><RequestID></RequestID><ResultCode>%s</ResultCode><ResultMessage>%s</ResultMessage><CardNo>%s</CardNo></DoorResponse>' "$@"
}
# issue PORT ROOM: a card for building 1, floor 2, ROOM, whose number follows from the times.
issue() {
    client --port "$1" issue --building 1 --floor 2 --room "$2" --guest 张三 --register-id "登记$2" \
        --checkin "2024-01-31 14:20" --checkout "2024-02-01 12:00"
}

echo "keybridge_service_test: a Wine prefix in $WINEPREFIX"
prepare_prefix || exit 1

# A home whose AppPath is no lock-system folder yet: --check says so, and install registers nothing.
make_home desk1
set +e
out=$(w "$KB" install --name desk1 --home "$(winpath "$(home_of desk1)")" --port 0 2>&1)
code=$?
set -e
if [[ $code == 1 && $out == *服务没有安装* && $(state "$SERVICE@desk1") == NONE ]]; then
    pass "install refuses a home whose encoder does not open, and registers nothing"
else fail "install on a home without its encoder: exit $code: $out"; fi

make_encoder desk1
set +e
out=$(w "$KB" install --name desk1 --home "$(winpath "$(home_of desk1)")" --port 0 2>&1)
code=$?
set -e
echo "$out" | sed 's/^/  /'
check "install --name desk1" test "$code" = 0
# Wine keeps the failure actions nowhere that a program can read back, and its service manager restarts
# nothing: what install says is what shows them here.
[[ $out == *出错停止后自动重新启动* || $out == *"出错退出后不会自动重新启动（只在崩溃后）"* ]] &&
    [[ $out != *没能设定出错后自动重新启动* ]] && pass "install sets the restart after a failure" ||
    fail "install did not set the restart after a failure: $out"
reg=$(registration "$SERVICE@desk1")
image='"'"$(winpath "$KB")"'" "--service" "--name" "desk1" "--home" "'"$(winpath "$(home_of desk1)")"'" "--port" "0"'
# Windows stores the command line as REG_EXPAND_SZ, Wine 8 as REG_SZ: either is the same to the manager.
for want in "$image" "Start REG_DWORD 0x2" "Type REG_DWORD 0x10" "ObjectName REG_SZ LocalSystem" \
    "DisplayName REG_SZ keybridge "; do
    if [[ $reg == *"$want"* ]]; then pass "registered: ${want%% *}"; else fail "registered: want '$want' in:
$reg"; fi
done
set +e
out=$(w "$KB" install --name desk1 --home "$(winpath "$(home_of desk1)")" --port 0 2>&1)
code=$?
set -e
[[ $code == 1 && $out == *"$SERVICE@desk1 已经安装"* ]] && pass "a second install of desk1 is refused" ||
    fail "a second install of desk1: exit $code: $out"

# Started by the service manager, it serves; a stop while the encoder writes a card answers it first.
w sc.exe start "$SERVICE@desk1" >/dev/null || true
if took=$(wait_state "$SERVICE@desk1" RUNNING 60); then pass "sc start: RUNNING after ${took}s"; else
    fail "sc start: state $(state "$SERVICE@desk1")"; fi
port=$(listen_port desk1 1) || { fail "no 监听地址 line in desk1's log: $(log_text desk1)"; exit 1; }
encoder set "$(home_of desk1)/encoder" delay-ms 3000 >/dev/null
issue "$port" 15 >"$WORK/answer" 2>&1 &
STARTED+=($!)
wait_log desk1 "执行操作->" || fail "the issue did not reach the encoder: $(log_text desk1)"
w sc.exe stop "$SERVICE@desk1" >/dev/null || true
wait "${STARTED[0]}" || true
STARTED=()
check "the card under way at the stop is answered: $(cat "$WORK/answer")" \
    test "$(cat "$WORK/answer")" = "$(answer 200 发卡成功 20152401311420)"
if took=$(wait_state "$SERVICE@desk1" STOPPED 10); then pass "sc stop: STOPPED after ${took}s"; else
    fail "sc stop: state $(state "$SERVICE@desk1")"; fi
status=$(w sc.exe query "$SERVICE@desk1")
[[ $status =~ WIN32_EXIT_CODE\ *:\ *0\  && $status =~ SERVICE_EXIT_CODE\ *:\ *0\  ]] &&
    pass "the service ended with exit code 0" || fail "the service's end: $status"
rows=$(sqlite3 "$(home_of desk1)/Client.mdb" "select RegisterId, CardNo, RoomNo, GuestName from T_IssueCardRecord")
check "the card's audit row is written: $rows" test "$rows" = "登记15|20152401311420|1215|张三"
check "the log ends with the stop" test "$(log_text desk1 | tail -1 | cut -c21-)" = "keybridge 已经停止"
encoder set "$(home_of desk1)/encoder" delay-ms 0 >/dev/null
port_open "$port" && fail "the port still answers after the stop" || pass "the port is closed after the stop"

# Two desks on one PC: each its own service, home, port and encoder.
make_home desk2
make_encoder desk2
set +e
out=$(w "$KB" install --name desk2 --home "$(winpath "$(home_of desk2)")" --port 0 2>&1)
code=$?
set -e
[[ $code == 0 && $out == *"已安装服务 $SERVICE@desk2"* ]] && pass "install --name desk2" || fail "install desk2: exit $code: $out"
declare -A PORT=() STARTS=([desk1]=2 [desk2]=1)  # desk1's second start
for desk in desk1 desk2; do
    w sc.exe start "$SERVICE@$desk" >/dev/null || true
    wait_state "$SERVICE@$desk" RUNNING 60 >/dev/null || fail "sc start $SERVICE@$desk: state $(state "$SERVICE@$desk")"
    PORT[$desk]=$(listen_port "$desk" "${STARTS[$desk]}") || fail "$desk: no 监听地址 line in its log"
done
room=20
for desk in desk1 desk2; do
    room=$((room + 1))
    got=$(issue "${PORT[$desk]}" "$room" 2>&1) || true
    card=$(encoder show "$(home_of "$desk")/encoder")
    [[ $got == *"<ResultCode>200</ResultCode>"* && $card == "guest 0010020$room"* ]] &&
        pass "$desk serves on port ${PORT[$desk]}: the card for room $room is on its own encoder" ||
        fail "$desk: answered $got; its encoder holds $card"
done

# Each desk is removed by its name; the other serves on; the homes stay.
uninstall_desk() {
    local out code
    set +e
    out=$(w "$KB" uninstall --name "$1" 2>&1)
    code=$?
    set -e
    [[ $code == 0 && $out == *"已删除服务 $SERVICE@$1"* ]] && pass "uninstall --name $1" || fail "uninstall $1: exit $code: $out"
    wait_state "$SERVICE@$1" NONE 10 >/dev/null && pass "$1's service is gone" || fail "$1: $(state "$SERVICE@$1")"
}
uninstall_desk desk1
got=$(issue "${PORT[desk2]}" 23 2>&1) || true
[[ $(state "$SERVICE@desk2") == RUNNING && $got == *"<ResultCode>200</ResultCode>"* ]] &&
    pass "desk2 serves on after desk1's uninstall" || fail "desk2 after desk1's uninstall: $got"
uninstall_desk desk2
for desk in desk1 desk2; do
    home=$(home_of "$desk")
    [[ -f $home/Option.ini && -f $home/Client.mdb && -n $(log_text "$desk") && -d $home/encoder ]] &&
        pass "$desk's home stays" || fail "$desk's home after uninstall: $(ls "$home")"
done

finish keybridge_service_test
