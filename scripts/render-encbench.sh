#!/usr/bin/env bash
# Renders the encbench window to docs/encbench.png on a virtual X display (Xvfb) with a CJK font, so the
# picture comes out the same on every machine. KEYBRIDGE_RENDER_BUILD chooses the build folder (default:
# build).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${KEYBRIDGE_RENDER_BUILD:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target render_encbench

mkdir -p docs
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$build/bin/render_encbench" docs/encbench.png
