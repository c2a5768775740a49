#!/usr/bin/env bash
# The packages for the Windows desk PC, per architecture (win32: i686, the one that loads a vendor's 32-bit
# DLL; win64: x86_64):
#   keybridge-<arch>.msi                the installer (msitools' wixl, packaging/windows/keybridge.wxs): the
#                                       programs, the first desk's home and its service, a Start-menu folder
#   keybridge-<arch>.zip                the same programs for a portable install
#   keybridge-encoder-host-<arch>.zip   the encoder host alone, for a desk PC that serves its encoder to a
#                                       keybridge elsewhere
# Texts as Windows tools read them: the READMEs UTF-8 with a byte-order mark and CR LF (as Notepad shows
# them), the samples GBK with CR LF.
#
# Usage: scripts/package-windows.sh [OUT-DIR]   (default build-win-package/)
# Builds with scripts/build-windows.sh what build-win-<arch>/ does not hold yet.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$(realpath -m "${1:-build-win-package}")
VERSION=$(sed -n 's/^project(keybridge VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
HOST_PROGRAMS=(encoder-host.exe virtual-encoder.exe ICDLL.dll)
PROGRAMS=(keybridge.exe keybridge-client.exe keybridge-pms.exe virtual-encoder.exe virtual-device.exe encoder-host.exe ICDLL.dll)
command -v wixl >/dev/null || bash scripts/install-deps.sh

# The built file NAME of BUILD (in its bin/ or at its top), or nothing.
built() {
    local f
    for f in "$1/bin/$2" "$1/$2"; do
        [[ -f $f ]] && { echo "$f"; return; }
    done
}

# Text for Windows: CR LF line ends (none doubled), and the encoding the reader expects.
crlf() { sed -e 's/\r$//' -e 's/$/\r/' "$1"; }
gbk_text() { crlf "$1" | iconv -f UTF-8 -t GBK >"$2"; }
readme_text() { { printf '\xef\xbb\xbf'; crlf "$1"; } >"$2"; }

# zip_of ZIP FOLDER FILE...: the files of FOLDER, in that order.
zip_of() {
    local zip=$1 folder=$2
    shift 2
    rm -f "$zip"
    (cd "$folder" && python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for f in sys.argv[2:]:
        z.write(f)
' "$zip" "$@")
    echo "package-windows: $zip"
}

mkdir -p "$OUT"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for pair in i686:win32:x86 x86_64:win64:x64; do
    IFS=: read -r arch name msi_arch <<<"$pair"
    build=$ROOT/build-win-$arch
    for program in "${PROGRAMS[@]}"; do
        if [[ -z $(built "$build" "$program") ]]; then
            echo "package-windows: building $arch (no $program in $build)"
            bash scripts/build-windows.sh "$arch"
            break
        fi
    done
    rm -rf "${stage:?}"/*
    for program in "${PROGRAMS[@]}"; do
        file=$(built "$build" "$program")
        [[ -n $file ]] || { echo "package-windows: no $program in $build after the build" >&2; exit 1; }
        cp "$file" "$stage/$program"
    done
    gbk_text packaging/windows/EncoderHost.ini.sample "$stage/EncoderHost.ini.sample"
    gbk_text packaging/Option.ini.sample "$stage/Option.ini.sample"

    readme_text packaging/windows/README.txt "$stage/README.txt"
    zip_of "$OUT/keybridge-encoder-host-$name.zip" "$stage" "${HOST_PROGRAMS[@]}" EncoderHost.ini.sample README.txt

    readme_text packaging/windows/keybridge-README.txt "$stage/README.txt"
    zip_of "$OUT/keybridge-$name.zip" "$stage" "${PROGRAMS[@]}" Option.ini.sample EncoderHost.ini.sample README.txt
    rm -f "$OUT/keybridge-$name.msi"
    (cd "$stage" && wixl -a "$msi_arch" -D Arch="$msi_arch" -D Version="$VERSION" -o "$OUT/keybridge-$name.msi" \
        "$ROOT/packaging/windows/keybridge.wxs")
    echo "package-windows: $OUT/keybridge-$name.msi"
done
