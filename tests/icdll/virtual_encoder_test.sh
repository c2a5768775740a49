#!/usr/bin/env bash
# The virtual-encoder control tool: init, put, show, take, fault, set, help and its refusals.
# Usage: virtual_encoder_test.sh PATH-TO-virtual-encoder
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

# expect WANTED-EXIT WANTED-STDOUT ARGS...: runs the tool and compares its exit code and output.
expect() {
    local want_code=$1 want_out=$2
    shift 2
    local out code
    out=$("$tool" "$@" 2>"$dir/stderr")
    code=$?
    if [ "$code" != "$want_code" ] || [ "$out" != "$want_out" ]; then
        echo "FAIL: virtual-encoder $*: exit $code (wanted $want_code), output '$out' (wanted '$want_out')"
        sed 's/^/  stderr: /' "$dir/stderr"
        failures=$((failures + 1))
    fi
}
# expect_error ARGS...: exit code 2 (bad arguments) and a message on standard error.
expect_error() {
    expect 2 "" "$@"
    grep -q '^virtual-encoder: ' "$dir/stderr" || { echo "FAIL: no message for: $*"; failures=$((failures + 1)); }
}
# expect_folder_error ARGS...: exit code 1 (the folder cannot be read or written) and a message.
expect_folder_error() {
    expect 1 "" "$@"
    grep -q '^virtual-encoder: ' "$dir/stderr" || { echo "FAIL: no message for: $*"; failures=$((failures + 1)); }
}

enc=$dir/Lock\ Desk
guest=00100201524031514202403171230

expect_folder_error show "$enc"               # not a lock-system folder yet
expect 0 "" init "$enc"
expect 0 "" init "$enc"                       # again: settings kept
expect 0 "none" show "$enc"

expect 0 "" put "$enc" blank
expect 0 "blank" show "$enc"
expect 0 "" put "$enc" --port 3 guest "$guest"
expect 0 "guest $guest" show "$enc" --port 3
expect 0 "blank" show "$enc" --port 0
for kind in foreign invalid password staff; do
    expect 0 "" put "$enc" "$kind"
    expect 0 "$kind" show "$enc"
done
expect 0 "" take "$enc" --port 3
expect 0 "none" show "$enc" --port 3

# A new card gets its own serial; the fault stays with the port when cards change.
serial() { sed -n 's/^serial=//p' "$enc/port-0.card"; }
expect 0 "" put "$enc" blank
first=$(serial)
expect 0 "" put "$enc" blank
[ "$first" != "$(serial)" ] || { echo "FAIL: a new card kept the serial $first"; failures=$((failures + 1)); }
expect 0 "" fault "$enc" serial
grep -qx 'fault=serial' "$enc/port-0.card" || { echo "FAIL: serial fault not stored"; failures=$((failures + 1)); }
expect 0 "" fault "$enc" code 9
expect 0 "" take "$enc"
grep -qx 'fault=code 9' "$enc/port-0.card" || { echo "FAIL: code fault lost"; failures=$((failures + 1)); }
expect 0 "" fault "$enc" none
grep -qx 'fault=none' "$enc/port-0.card" || { echo "FAIL: fault not removed"; failures=$((failures + 1)); }

expect 0 "" set "$enc" delay-ms 250
expect 0 "" set "$enc" hold-ms 40
expect 0 "" set "$enc" dispenser on
expect 0 "" set "$enc" ports 4
for line in delay-ms=250 hold-ms=40 dispenser=on ports=4; do
    grep -qx "$line" "$enc/virtual-encoder.conf" || { echo "FAIL: $line not stored"; failures=$((failures + 1)); }
done
expect 0 "" init "$enc"
grep -qx 'delay-ms=250' "$enc/virtual-encoder.conf" || { echo "FAIL: init reset settings"; failures=$((failures + 1)); }

"$tool" --help | grep -q 'fault DIR' || { echo "FAIL: --help"; failures=$((failures + 1)); }
"$tool" put "$enc" --help | grep -q 'fault DIR' || { echo "FAIL: --help after a command"; failures=$((failures + 1)); }

expect_error
expect_error frobnicate "$enc"
expect_error put "$enc"
expect_error put "$enc" gold
expect_error put "$enc" guest
expect_error put "$enc" guest 123
expect_error put "$enc" blank extra
expect_error show "$enc" --port
expect_error show "$enc" --port x
expect_error show "$enc" --port 4          # the folder has ports 0 to 3
expect_error fault "$enc" code 256
expect_error fault "$enc" sometimes
expect_error set "$enc" delay-ms -1
expect_error set "$enc" hold-ms x
expect_error set "$enc" dispenser maybe
expect_error set "$enc" --port 1 ports 2
expect_error frobnicate "$dir/elsewhere"      # the command is wrong whatever the folder
expect_folder_error take "$dir/elsewhere"
expect_folder_error show /proc/self
mkdir "$dir/readonly" && "$tool" init "$dir/readonly" && chmod 500 "$dir/readonly"
if [ "$(id -u)" -ne 0 ]; then expect_folder_error put "$dir/readonly" blank; fi  # root may write anyway

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "virtual-encoder: all checks passed"
