#!/usr/bin/env bash
# Installs what is missing, builds keybridge and runs it on its embedded defaults: a home folder with the
# virtual encoder (a card dispenser, so a blank card is always there) and a local SQLite database. Opens
# the window when a display is there, otherwise runs headless (Ctrl+C stops it).
# KEYBRIDGE_HOME chooses another home folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYBRIDGE_TESTS=OFF -DKEYBRIDGE_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target keybridge virtual-encoder keybridge-client encbench

home=${KEYBRIDGE_HOME:-$root/home}
bin=$root/build/bin
if [ ! -f "$home/Option.ini" ]; then
  echo "run: preparing a first-run home folder in $home"
  mkdir -p "$home"
  "$bin/virtual-encoder" init "$home/encoder"
  "$bin/virtual-encoder" set "$home/encoder" dispenser on
  printf '[DoorlockOption]\r\nPortName=COM1\r\nAppPath=%s\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n' \
    "$home/encoder" > "$home/Option.ini"
  "$bin/keybridge" --home "$home" --create-database
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin/keybridge" --home "$home"
else
  exec "$bin/keybridge" --home "$home" --headless
fi
