# What the tests of Windows services and installers under Wine share; sourced by them after they set WORK
# (their scratch folder) and LIMIT (seconds for any one wait). The 64-bit Wine loader and server ("wine"
# may be the 32-bit one, which starts slowly through an emulator; WINE and WINESERVER name others), a
# prefix (the caller's WINEPREFIX as it is, or a throw-away one in WORK) with one service manager,
# programs with their output through a file, the state of a service and waits for one, Windows paths of
# Linux files; the checks' lines, and the end of the processes the test started, of the prefix's server
# and of WORK at its exit.

WINE=${WINE:-$( [[ -x /usr/lib/wine/wine64 ]] && echo /usr/lib/wine/wine64 || echo wine)}
WINESERVER=${WINESERVER:-$( [[ -x /usr/lib/wine/wineserver64 ]] && echo /usr/lib/wine/wineserver64 || echo wineserver)}
OWN_PREFIX=$([[ -n ${WINEPREFIX:-} ]] && echo 0 || echo 1)
export WINEPREFIX=${WINEPREFIX:-$WORK/prefix} WINEDEBUG=-all

# The Windows name of a Linux path: Wine's drive Z: is the root.
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# A Wine program, its output through a file: the service manager and the services that it starts inherit
# the program's output, and would hold a pipe open for as long as they run.
w() {
    local code=0
    timeout "$LIMIT" "$WINE" "$@" </dev/null >"$WORK/wine-output" 2>&1 || code=$?
    tr -d '\r' <"$WORK/wine-output"
    return $code
}

# The state of the service NAME as sc query says it (RUNNING, STOPPED, ...), or NONE when there is none.
state() {
    local out
    out=$(w sc.exe query "$1" 2>&1) || true
    if [[ $out =~ STATE[^:]*:\ *[0-9]+\ +([A-Z_]+) ]]; then echo "${BASH_REMATCH[1]}"; else echo NONE; fi
}

# wait_state NAME STATE SECONDS [START]: waits for the service NAME to be in STATE, at most SECONDS from
# now (or from START, date +%s%N); prints the seconds it took.
wait_state() {
    local name=$1 want=$2 limit=$(($3 * 1000000000)) start=${4:-$(date +%s%N)} elapsed
    while :; do
        elapsed=$(($(date +%s%N) - start))
        [[ $(state "$name") == "$want" ]] && { printf '%d.%02d\n' $((elapsed / 1000000000)) $((elapsed / 10000000 % 100)); return 0; }
        ((elapsed > limit)) && return 1
        sleep 0.2
    done
}

# The registration of the service NAME, as reg query prints it with blanks squeezed.
registration() { w reg.exe query "HKLM\\System\\CurrentControlSet\\Services\\$1" 2>&1 | tr -s ' \t' ' '; }

port_open() {
    python3 -c 'import socket,sys; s=socket.create_connection(("127.0.0.1", int(sys.argv[1])), 2); s.close()' "$1" \
        2>/dev/null
}

# A new wineserver for the prefix: one service manager, with the registry that every program sees (Wine 8
# leaves two after making a prefix, each with a registry of its own). Kept for the whole test: an idle one
# would end, and the next Wine program would start the manager again, which starts the installed services
# as at boot.
restart_wineserver() {
    timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true
    timeout 30 "$WINESERVER" -w >/dev/null 2>&1 || true
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
}

# Makes the prefix when it is the test's own (wineboot's exit code says nothing: it fails on the 32-bit
# half that a 64-bit-only Wine lacks), and starts its one service manager.
prepare_prefix() {
    if [[ $OWN_PREFIX == 1 ]]; then
        mkdir -p "$WINEPREFIX"
        "$WINESERVER" -p </dev/null >/dev/null 2>&1
        timeout "$LIMIT" "$WINE" wineboot.exe -i </dev/null >/dev/null 2>&1 || true
    fi
    [[ -d $WINEPREFIX/drive_c/windows/system32 ]] || { echo "wineboot made no prefix" >&2; return 1; }
    restart_wineserver
}

# Ends the prefix's server when the prefix is the test's own.
end_prefix() {
    [[ $OWN_PREFIX == 0 ]] || timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true
}

# The processes the test started (their PIDs), killed at its exit.
STARTED=()
cleanup() {
    for pid in "${STARTED[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    end_prefix
    rm -rf "$WORK"
}
trap cleanup EXIT

# One line a check, ok or FAIL; the failures are counted, and finish NAME ends the test with them.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() {  # DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
    if ((failures)); then
        echo "$1: $failures failure(s)"
        exit 1
    fi
    echo "$1: all passed"
}
