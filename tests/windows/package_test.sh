#!/usr/bin/env bash
# The Windows zips as a desk PC gets them: exactly their files (keybridge's: its programs, the samples and
# README.txt; the encoder host's: five files), the programs of the zip's architecture, the texts as
# Windows tools read them (README.txt: UTF-8 with a byte-order mark, CR LF; the samples: GBK, CR LF), and
# the win64 encoder host zip's host, unpacked alone, running under Wine: --version, and --check on a home
# with the sample as its settings (read without a warning) and the zip's ICDLL.dll as its encoder.
#
# Usage: tests/windows/package_test.sh [PACKAGE-DIR]
# Without PACKAGE-DIR, scripts/package-windows.sh makes the packages in a temporary folder first.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
# The 64-bit Wine loader itself: "wine" may be the 32-bit one (wine32 installed), which starts slowly
# through an emulator. WINE and WINESERVER name others.
WINE=${WINE:-$( [[ -x /usr/lib/wine/wine64 ]] && echo /usr/lib/wine/wine64 || echo wine)}
WINESERVER=${WINESERVER:-$( [[ -x /usr/lib/wine/wineserver64 ]] && echo /usr/lib/wine/wineserver64 || echo wineserver)}
WORK=$(mktemp -d)
# A prefix the caller made (WINEPREFIX) is used as it is and left running; otherwise a throw-away one.
OWN_PREFIX=$([[ -n ${WINEPREFIX:-} ]] && echo 0 || echo 1)
export WINEPREFIX=${WINEPREFIX:-$WORK/prefix} WINEDEBUG=-all
cleanup() {
    if [[ $OWN_PREFIX == 1 && -d $WINEPREFIX ]]; then timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
if [[ -n ${1:-} ]]; then
    PACKAGES=$(realpath "$1")
else
    PACKAGES=$WORK/packages
    bash "$ROOT/scripts/package-windows.sh" "$PACKAGES"
fi

failures=0
check() {  # DESCRIPTION COMMAND...: one line, ok or FAIL
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

# Every check of one zip that needs no Wine: ZIP MACHINE FILE..., the PE machine the programs must have
# and every file it must hold.
python_checks() {
    python3 - "$@" <<'PY'
import struct, sys, zipfile
zip_path, machine, want = sys.argv[1], int(sys.argv[2], 16), sorted(sys.argv[3:])
faults = []
with zipfile.ZipFile(zip_path) as z:
    names = sorted(z.namelist())
    if names != want:
        faults.append(f"files {names}, not {want}")
    files = {n: z.read(n) for n in names}
for name in (n for n in want if n.endswith((".exe", ".dll"))):
    data = files.get(name, b"")
    if data[:2] != b"MZ":
        faults.append(f"{name} is not a Windows program")
        continue
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    got = struct.unpack_from("<H", data, pe + 4)[0] if data[pe:pe + 4] == b"PE\0\0" else None
    if got != machine:
        faults.append(f"{name}: machine {got:#x}, not {machine:#x}" if got else f"{name}: no PE header")
def windows_text(name, data, encoding):
    lines = data.split(b"\r\n")
    if b"\n" in data.replace(b"\r\n", b"") or b"\r" in data.replace(b"\r\n", b""):
        faults.append(f"{name}: a line end that is not CR LF")
    if lines[-1] != b"":
        faults.append(f"{name}: the last line has no line end")
    try:
        data.decode(encoding)
    except UnicodeDecodeError as e:
        faults.append(f"{name}: not {encoding}: {e}")
readme = files.get("README.txt", b"")
if not readme.startswith(b"\xef\xbb\xbf"):
    faults.append("README.txt has no UTF-8 byte-order mark")
windows_text("README.txt", readme[3:], "utf-8")
for name in (n for n in want if n.endswith(".sample")):
    windows_text(name, files.get(name, b""), "gbk")
for fault in faults:
    print("  " + fault)
sys.exit(1 if faults else 0)
PY
}

host_files=(encoder-host.exe virtual-encoder.exe ICDLL.dll EncoderHost.ini.sample README.txt)
keybridge_files=(keybridge.exe keybridge-client.exe keybridge-pms.exe virtual-encoder.exe virtual-device.exe encoder-host.exe ICDLL.dll
    Option.ini.sample EncoderHost.ini.sample README.txt)
for pair in win32:14c win64:8664; do
    zip=$PACKAGES/keybridge-encoder-host-${pair%%:*}.zip
    check "${zip##*/}: its files, their architecture and their texts" python_checks "$zip" "${pair#*:}" "${host_files[@]}"
    zip=$PACKAGES/keybridge-${pair%%:*}.zip
    check "${zip##*/}: its files, their architecture and their texts" python_checks "$zip" "${pair#*:}" "${keybridge_files[@]}"
done

if ! command -v "$WINE" >/dev/null; then
    echo "FAIL: no Wine ($WINE): the win64 host cannot be run"
    exit 1
fi
UNPACKED="$WORK/keybridge encoder host"
mkdir -p "$UNPACKED"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    "$PACKAGES/keybridge-encoder-host-win64.zip" "$UNPACKED"
if [[ $OWN_PREFIX == 1 ]]; then
    timeout 120 "$WINE" wineboot.exe -i >/dev/null 2>&1 || true  # its exit code says nothing; the prefix is what counts
fi
[[ -d $WINEPREFIX/drive_c/windows/system32 ]] || { echo "FAIL: wineboot made no prefix"; exit 1; }
host() { timeout 120 "$WINE" "$UNPACKED/encoder-host.exe" "$@" </dev/null 2>&1 | tr -d '\r'; }
version=$(host --version || true)
check "encoder-host.exe --version under Wine: $version" test "$version" = "encoder-host $(
    sed -n 's/^project(keybridge VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"

HOME_DIR=$WORK/home
mkdir -p "$HOME_DIR"
cp "$UNPACKED/EncoderHost.ini.sample" "$HOME_DIR/EncoderHost.ini"
WIN_HOME="Z:${HOME_DIR//\//\\}"
host --new-key "$WIN_HOME\\link.key" >/dev/null
set +e
# Port 0: the check binds one the system chooses, so no other process can hold it.
timeout 120 "$WINE" "$UNPACKED/encoder-host.exe" --home "$WIN_HOME" --port 0 --check </dev/null >"$WORK/check" 2>&1
code=$?
set -e
out=$(tr -d '\r' <"$WORK/check")
echo "$out" | sed 's/^/  /'
check "--check with the sample's settings and the zip's ICDLL.dll: exit 0" test "$code" = 0
check "the sample is read without a warning" bash -c '! grep -q "^设置" <<<"$1"' _ "$out"
check "the virtual encoder beside the program is loaded" grep -q "^发卡器库: ICDLL.dll，已加载" <<<"$out"

if ((failures)); then
    echo "package_test: $failures failure(s)"
    exit 1
fi
echo "package_test: all passed"
