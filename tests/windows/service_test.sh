#!/usr/bin/env bash
# encoder-host.exe as a Windows service under Wine's service manager, in a throw-away Wine prefix: install
# refuses what --check refuses and registers the rest (auto start, LocalSystem, its command line quoted);
# the service manager's start reaches RUNNING and the host answers a connection; a stop ends it within 5 s;
# uninstall stops it and removes it. --service from a console is refused. Then two named instances on the
# same prefix, as on a desk PC with two encoders: each its own service, home, key and port, each serving
# a Linux keybridge, each uninstalled by its name. Every host binds port 0 itself; the test reads the port
# from the host's log.
#
# Usage: tests/windows/service_test.sh BUILD-WIN-X86_64 [LINUX-BUILD]
# With LINUX-BUILD (a Linux build folder holding bin/keybridge), the connection is keybridge --check's,
# which proves the key and opens the virtual encoder through the service; without it, a TCP connection.
# Wine 8's sc.exe has no "qc": the registration is read from the registry instead. Wine keeps no failure
# actions flag (install says so on standard error), so a restart after an error exit is not shown here.
set -euo pipefail

BUILD=$(realpath "${1:?usage: service_test.sh BUILD-WIN-X86_64 [LINUX-BUILD]}")
LINUX_BUILD=${2:+$(realpath "$2")}
SERVICE=KeybridgeEncoderHost
# Wine's programs take a few seconds the first time in a prefix; each wait below has a limit.
LIMIT=120

find_built() {  # the built file NAME, in BUILD/bin or BUILD
    local name=$1
    for f in "$BUILD/bin/$name" "$BUILD/$name"; do
        [[ -f $f ]] && { echo "$f"; return; }
    done
    echo "service_test: no $name in $BUILD" >&2
    exit 1
}

WORK=$(mktemp -d)
. "$(dirname "$0")/wine_services.sh"
# The host's log in the home HOME (default: HOME_DIR).
log_text() { cat "${1:-$HOME_DIR}"/EncoderHost-*.LOG 2>/dev/null | iconv -f GBK -t UTF-8; }
# The port of the host's START-th start in the home HOME (default: HOME_DIR), from its log's line
# "发卡器主机已经启动，端口 N": the host binds port 0 itself. Waits for that line at most LIMIT seconds.
started_port() {
    local n=$1 home=${2:-$HOME_DIR} deadline=$((SECONDS + LIMIT)) port
    while :; do
        port=$(log_text "$home" | sed -n 's/.*发卡器主机已经启动，端口 \([0-9][0-9]*\).*/\1/p' | sed -n "${n}p")
        [[ -n $port ]] && { echo "$port"; return 0; }
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}

echo "service_test: a Wine prefix in $WINEPREFIX"
prepare_prefix || exit 1

# The programs in a folder with a blank in its name, as "C:\Program Files\..." has.
PROGRAM_DIR="$WORK/Program Files/keybridge"
mkdir -p "$PROGRAM_DIR"
cp "$(find_built encoder-host.exe)" "$(find_built ICDLL.dll)" "$PROGRAM_DIR/"
HOST="$PROGRAM_DIR/encoder-host.exe"
HOME_DIR="$WORK/host home"
mkdir -p "$HOME_DIR/encoder"
# The home named with a trailing backslash, which the quoting must keep.
WIN_HOME="$(winpath "$HOME_DIR")\\"

# Install without a key: refused before anything is registered.
set +e
out=$(w "$HOST" install --home "$WIN_HOME" --port 0 2>&1); code=$?
set -e
if [[ $code == 1 && $out == *没有密钥文件* && $out == *服务没有安装* && $(state "$SERVICE") == NONE ]]; then
    pass "install without a key is refused and registers nothing"; else fail "install without a key: exit $code: $out"; fi

w "$HOST" --new-key "$(winpath "$HOME_DIR")\\link.key" >/dev/null
set +e
out=$(w "$HOST" install --home "$WIN_HOME" --key link.key --port 0 2>&1); code=$?
set -e
echo "$out"
if [[ $code == 0 && $out == *已安装服务* && $out == *"sc start $SERVICE"* ]]; then pass "install"; else
    fail "install: exit $code"; fi
reg=$(registration "$SERVICE")
image='"'"$(winpath "$HOST")"'" "--service" "--home" "'"$(winpath "$HOME_DIR")"'\\" "--port" "0" "--key" "link.key"'
# Windows stores the command line as REG_EXPAND_SZ, Wine 8 as REG_SZ: either is the same to the manager.
for want in "ImagePath REG_SZ $image" "ImagePath REG_EXPAND_SZ $image" "Start REG_DWORD 0x2" "Type REG_DWORD 0x10" \
    "ObjectName REG_SZ LocalSystem" "DisplayName REG_SZ keybridge"; do
    [[ $want == "ImagePath REG_EXPAND_SZ"* && $reg == *"ImagePath REG_SZ"* ]] && continue
    [[ $want == "ImagePath REG_SZ"* && $reg == *"ImagePath REG_EXPAND_SZ"* ]] && continue
    if [[ $reg == *"$want"* ]]; then pass "registered: ${want%% *}"; else
        fail "registered: want '$want' in:
$reg"
    fi
done
[[ $(state "$SERVICE") == STOPPED ]] && pass "installed, not yet started" || fail "state after install: $(state "$SERVICE")"
set +e
out=$(w "$HOST" install --home "$WIN_HOME" --key link.key --port 0 2>&1); code=$?
set -e
[[ $code == 1 && $out == *已经安装* ]] && pass "a second install is refused" || fail "second install: exit $code: $out"

# Started by the service manager: RUNNING, and the host answers.
w sc.exe start "$SERVICE" >/dev/null || true
if took=$(wait_state "$SERVICE" RUNNING 60); then pass "sc start: RUNNING after ${took}s"; else fail "sc start: state $(state "$SERVICE")"; fi
PORT=$(started_port 1) || fail "no start line with its port in the host's log: $(log_text)"
if [[ -n $LINUX_BUILD ]]; then
    "$LINUX_BUILD/bin/virtual-encoder" init "$HOME_DIR/encoder" >/dev/null
    KB_HOME="$WORK/keybridge home"
    mkdir -p "$KB_HOME"
    install -m 0600 "$HOME_DIR/link.key" "$KB_HOME/link.key"
    printf '[DoorlockOption]\r\nPortName=COM1\r\nAppPath=%s\r\nEncoderHost=127.0.0.1:%s\r\nEncoderKeyFile=link.key\r\n' \
        "$(winpath "$HOME_DIR")\\encoder" "$PORT" >"$KB_HOME/Option.ini"
    out=$(timeout "$LIMIT" "$LINUX_BUILD/bin/keybridge" --home "$KB_HOME" --check 2>&1 || true)
    if [[ $out == *"主机 127.0.0.1:$PORT，端口 COM1，主机已应答，发卡器已打开"* ]]; then
        pass "keybridge --check through the service"; else fail "keybridge --check: $out"; fi
else
    port_open "$PORT" && pass "the service accepts a connection on $PORT" || fail "no connection on $PORT"
fi
[[ $(log_text) == *发卡器主机已经启动* ]] && pass "the service's start is in the host's log" || fail "log: $(log_text)"

# A stop ends it within 5 s (the time includes Wine's start of sc.exe for each look).
stop_at=$(date +%s%N)
w sc.exe stop "$SERVICE" >/dev/null || true
if took=$(wait_state "$SERVICE" STOPPED 5 "$stop_at"); then pass "sc stop: STOPPED after ${took}s"; else fail "sc stop: state $(state "$SERVICE") after 5 s"; fi
port_open "$PORT" && fail "the port still answers after the stop" || pass "the port is closed after the stop"
[[ $(log_text) == *发卡器主机已经停止* ]] && pass "the stop is in the host's log" || fail "log: $(log_text)"

# A new start of Wine's service manager (as at boot) starts the installed service by itself.
restart_wineserver
if took=$(wait_state "$SERVICE" RUNNING 60); then pass "at the service manager's start: RUNNING after ${took}s"; else
    fail "at the service manager's start: state $(state "$SERVICE")"; fi
PORT=$(started_port 2) || fail "no second start line in the host's log: $(log_text)"
w sc.exe stop "$SERVICE" >/dev/null || true
wait_state "$SERVICE" STOPPED 10 >/dev/null || fail "stop after the manager's start: state $(state "$SERVICE")"

# net start, then uninstall stops it and removes it.
w net.exe start "$SERVICE" >/dev/null 2>&1 || true
if took=$(wait_state "$SERVICE" RUNNING 60); then pass "net start: RUNNING after ${took}s"; else fail "net start: state $(state "$SERVICE")"; fi
PORT=$(started_port 3) || fail "no third start line in the host's log: $(log_text)"
port_open "$PORT" && pass "net start: the host answers on $PORT" || fail "net start: no connection on $PORT"

# --service from a console, once the service manager has started what it starts at its own start: Wine's
# control dispatcher joins whichever service the manager is starting at that moment, so a console program
# that asked while a service of Wine's own was starting would be taken for it (seen on a loaded machine).
set +e
out=$(w "$HOST" --service --home "$WIN_HOME" 2>&1); code=$?
set -e
if [[ $code == 2 && $out == *只能由服务管理器启动* ]]; then pass "--service from a console is refused"; else
    fail "--service from a console: exit $code: $out"; fi
set +e
out=$(w "$HOST" uninstall 2>&1); code=$?
set -e
echo "$out"
[[ $code == 0 && $out == *已经停止* && $out == *已删除服务* ]] && pass "uninstall" || fail "uninstall: exit $code"
if wait_state "$SERVICE" NONE 10 >/dev/null; then pass "uninstalled: sc query finds no service"; else fail "after uninstall: $(state "$SERVICE")"; fi
port_open "$PORT" && fail "the port still answers after uninstall" || pass "the port is closed after uninstall"
set +e
out=$(w "$HOST" uninstall 2>&1); code=$?
set -e
[[ $code == 1 && $out == *没有安装* ]] && pass "uninstall of no service says so" || fail "second uninstall: exit $code: $out"

# Two named instances beside each other, as on a desk PC with two encoders: each its own service, home,
# key and port (the host's own choice), each serving a Linux keybridge of its own.
# keybridge_port FILE: the port of keybridge's status line "监听地址: 0.0.0.0:N" in FILE (it binds port 0
# itself), waiting for it at most LIMIT seconds.
keybridge_port() {
    local deadline=$((SECONDS + LIMIT)) port
    while :; do
        port=$(sed -n 's/^监听地址: 0\.0\.0\.0:\([0-9][0-9]*\)$/\1/p' "$1" 2>/dev/null | head -1)
        [[ -n $port ]] && { echo "$port"; return 0; }
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}
INSTANCES=(desk1 desk2)
declare -A HOST_PORT
if [[ -n $LINUX_BUILD ]]; then
    for name in "${INSTANCES[@]}"; do
        home="$WORK/$name home"
        mkdir -p "$home"
        "$LINUX_BUILD/bin/virtual-encoder" init "$home/encoder" >/dev/null
        "$LINUX_BUILD/bin/virtual-encoder" set "$home/encoder" dispenser on >/dev/null
        w "$HOST" --new-key "$(winpath "$home")\\link.key" >/dev/null
        set +e
        out=$(w "$HOST" install --name "$name" --home "$(winpath "$home")" --key link.key --port 0 2>&1); code=$?
        set -e
        if [[ $code == 0 && $out == *"已安装服务 $SERVICE@$name"* && $out == *"encoder-host uninstall --name $name"* ]]
        then pass "install --name $name"; else fail "install --name $name: exit $code: $out"; fi
        reg=$(registration "$SERVICE@$name")
        image='"'"$(winpath "$HOST")"'" "--service" "--name" "'"$name"'" "--home" "'"$(winpath "$home")"'" "--port" "0" "--key" "link.key"'
        if [[ $reg == *"$image"* && $reg == *"Start REG_DWORD 0x2"* && $reg == *"ObjectName REG_SZ LocalSystem"* ]]; then
            pass "registered: $SERVICE@$name with its own command line"; else fail "registered $name: want $image in: $reg"; fi
    done
    [[ $(state "$SERVICE") == NONE ]] && pass "the named instances leave the default one alone" || fail "default instance: $(state "$SERVICE")"
    set +e
    out=$(w "$HOST" install --name desk1 --home "$(winpath "$WORK/desk1 home")" --key link.key --port 0 2>&1); code=$?
    set -e
    [[ $code == 1 && $out == *"$SERVICE@desk1 已经安装"* ]] && pass "a second install of desk1 is refused" ||
        fail "second install of desk1: exit $code: $out"

    for name in "${INSTANCES[@]}"; do
        w sc.exe start "$SERVICE@$name" >/dev/null || true
        if took=$(wait_state "$SERVICE@$name" RUNNING 60); then pass "sc start $SERVICE@$name: RUNNING after ${took}s"
        else fail "sc start $SERVICE@$name: state $(state "$SERVICE@$name")"; fi
        HOST_PORT[$name]=$(started_port 1 "$WORK/$name home") || fail "$name: no start line in its log"
    done
    [[ -n ${HOST_PORT[desk1]} && ${HOST_PORT[desk1]} != "${HOST_PORT[desk2]}" ]] &&
        pass "the instances listen on ports of their own (${HOST_PORT[desk1]}, ${HOST_PORT[desk2]})" ||
        fail "the instances' ports: ${HOST_PORT[desk1]} and ${HOST_PORT[desk2]}"

    # A keybridge for each instance; each card lands on its own instance's encoder, and on no other.
    room=10
    for name in "${INSTANCES[@]}"; do
        room=$((room + 1))
        home="$WORK/$name home" kb="$WORK/$name keybridge"
        mkdir -p "$kb"
        install -m 0600 "$home/link.key" "$kb/link.key"
        printf '[DoorlockOption]\r\nPortName=COM1\r\nAppPath=%s\r\nEncoderHost=127.0.0.1:%s\r\nEncoderKeyFile=link.key\r\n' \
            "$(winpath "$home")\\encoder" "${HOST_PORT[$name]}" >"$kb/Option.ini"
        "$LINUX_BUILD/bin/keybridge" --home "$kb" --create-database >/dev/null
        "$LINUX_BUILD/bin/keybridge" --headless --home "$kb" --port 0 </dev/null >"$kb/stdout.txt" 2>"$kb/stderr.txt" &
        STARTED+=($!)
        if ! kb_port=$(keybridge_port "$kb/stdout.txt"); then
            fail "keybridge for $name did not listen: $(cat "$kb/stdout.txt" "$kb/stderr.txt")"
            continue
        fi
        answer=$(timeout "$LIMIT" "$LINUX_BUILD/bin/keybridge-client" --port "$kb_port" --timeout 60 issue --building 1 \
            --floor 2 --room "$room" --checkin "$(date '+%F %T')" --checkout "$(date -d tomorrow +%F) 12:00" 2>&1) || true
        card=$("$LINUX_BUILD/bin/virtual-encoder" show "$home/encoder")
        if [[ $answer == *"<ResultCode>200</ResultCode>"* && $card == "guest 0010020$room"* ]]; then
            pass "keybridge through $SERVICE@$name: the card for room $room is on $name's encoder"
        else fail "keybridge through $name: answered $answer; its encoder holds $card"; fi
        [[ $(log_text "$home") == *"调用 IssueCard，来自 "* ]] && pass "$name's log has the card write" ||
            fail "$name's log: $(log_text "$home")"
    done
    [[ $("$LINUX_BUILD/bin/virtual-encoder" show "$WORK/desk1 home/encoder") == "guest 001002011"* ]] &&
        pass "desk2's card did not reach desk1's encoder" || fail "desk1's encoder after desk2's card: changed"
    for pid in "${STARTED[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" || fail "a keybridge did not stop cleanly"
    done
    STARTED=()

    # Each instance goes by its name; the other runs on.
    uninstall_named() {
        local name=$1 out code
        set +e
        out=$(w "$HOST" uninstall --name "$name" 2>&1); code=$?
        set -e
        [[ $code == 0 && $out == *"已删除服务 $SERVICE@$name"* ]] && pass "uninstall --name $name" ||
            fail "uninstall --name $name: exit $code: $out"
        wait_state "$SERVICE@$name" NONE 10 >/dev/null && pass "$name is gone" || fail "$name: $(state "$SERVICE@$name")"
    }
    uninstall_named desk1
    [[ $(state "$SERVICE@desk2") == RUNNING ]] && port_open "${HOST_PORT[desk2]}" &&
        pass "desk2 runs on and answers on its port" || fail "desk2 after desk1's uninstall: $(state "$SERVICE@desk2")"
    uninstall_named desk2
fi

finish service_test
