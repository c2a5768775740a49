#!/usr/bin/env bash
# The encoder host for the Windows desk PC: keybridge-encoder-host-win32.zip (i686: the one that loads a
# vendor's 32-bit DLL) and keybridge-encoder-host-win64.zip (x86_64), each with encoder-host.exe,
# virtual-encoder.exe, the virtual encoder ICDLL.dll, EncoderHost.ini.sample (GBK, CR LF) and README.txt
# (UTF-8 with a byte-order mark, CR LF, as Notepad shows it).
#
# Usage: scripts/package-windows.sh [OUT-DIR]   (default build-win-package/)
# Builds with scripts/build-windows.sh what build-win-<arch>/ does not hold yet.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$(realpath -m "${1:-build-win-package}")
PROGRAMS=(encoder-host.exe virtual-encoder.exe ICDLL.dll)

# The built file NAME of BUILD (in its bin/ or at its top), or nothing.
built() {
    local f
    for f in "$1/bin/$2" "$1/$2"; do
        [[ -f $f ]] && { echo "$f"; return; }
    done
}

# Text for Windows: CR LF line ends (none doubled), and the encoding the reader expects.
crlf() { sed -e 's/\r$//' -e 's/$/\r/' "$1"; }

mkdir -p "$OUT"
for pair in i686:win32 x86_64:win64; do
    arch=${pair%%:*}
    name=keybridge-encoder-host-${pair#*:}
    build=$ROOT/build-win-$arch
    for program in "${PROGRAMS[@]}"; do
        if [[ -z $(built "$build" "$program") ]]; then
            echo "package-windows: building $arch (no $program in $build)"
            bash scripts/build-windows.sh "$arch"
            break
        fi
    done
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    for program in "${PROGRAMS[@]}"; do
        file=$(built "$build" "$program")
        [[ -n $file ]] || { echo "package-windows: no $program in $build after the build" >&2; exit 1; }
        cp "$file" "$stage/$program"
    done
    crlf packaging/windows/EncoderHost.ini.sample | iconv -f UTF-8 -t GBK >"$stage/EncoderHost.ini.sample"
    { printf '\xef\xbb\xbf'; crlf packaging/windows/README.txt; } >"$stage/README.txt"
    rm -f "$OUT/$name.zip"
    (cd "$stage" && python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for f in sys.argv[2:]:
        z.write(f)
' "$OUT/$name.zip" "${PROGRAMS[@]}" EncoderHost.ini.sample README.txt)
    rm -rf "$stage"
    trap - EXIT
    echo "package-windows: $OUT/$name.zip"
done
