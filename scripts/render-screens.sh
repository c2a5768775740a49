#!/usr/bin/env bash
# Renders the main window and each dialog of keybridge, and the encbench window, to PNG files in docs/,
# on a virtual X display (Xvfb) with a CJK font, so the pictures come out the same on every machine.
# It builds in a folder of its own (KEYBRIDGE_RENDER_BUILD, default build-render), so it works beside the
# build/ of scripts/run.sh, which has no test programs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${KEYBRIDGE_RENDER_BUILD:-build-render}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYBRIDGE_TESTS=ON -DKEYBRIDGE_BENCH=OFF >/dev/null
cmake --build "$build" -j"${KEYBRIDGE_JOBS:-$(nproc)}" --target render_screens render_encbench

mkdir -p docs
# A sanitizer build would otherwise report what the system's libraries keep until exit.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$build/bin/render_screens" docs
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$build/bin/render_encbench" docs/encbench.png
