#!/usr/bin/env bash
# Renders the native Windows forms of keybridge and encbench to docs/*-windows.png, beside the Qt ones
# that scripts/render-screens.sh makes: the 64-bit build (scripts/build-windows.sh) under Wine on a
# virtual X display (Xvfb), in a throw-away prefix with a Chinese desk PC's fonts and locale
# (scripts/wine-chinese-desktop.sh), so the pictures come out the same on every machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/build-windows.sh x86_64
cmake --build build-win-x86_64 -j"${KEYBRIDGE_JOBS:-$(nproc)}" --target render_windows_screens

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/keybridge-render.XXXXXX")
work=$WINEPREFIX.work
cleanup() {
  timeout 30 "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
mkdir -p "$work/locales" "$work/pictures"
localedef -i zh_CN -f UTF-8 "$work/locales/zh_CN.UTF-8" >/dev/null 2>&1 || {
  echo "render-windows-screens: localedef could not make zh_CN.UTF-8 (Debian's locales package)" >&2
  exit 1
}
# The prefix made on the display too: its wineserver's desktop, which every program shares, shows windows.
xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" bash -c '
  timeout 300 "$1" wineboot -i >/dev/null 2>&1 &&
  bash scripts/wine-chinese-desktop.sh "$1" &&
  cd build-win-x86_64/bin &&
  LOCPATH="$2/locales" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 timeout 300 "$1" ./render_windows_screens.exe "$3"
' - "$wine" "$work" "Z:${work//\//\\}\\pictures"
mkdir -p docs
for picture in "$work"/pictures/*.bmp; do
  name=$(basename "$picture" .bmp)
  convert "$picture" "$root/docs/$name.png"
  echo "docs/$name.png"
done
