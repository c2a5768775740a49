#!/usr/bin/env bash
# Installs what is missing, builds keybridge and runs it on its embedded defaults. Opens the window when a
# display is there, otherwise runs headless (Ctrl+C stops it).
#
#   bash scripts/run.sh                  the default kind, the door lock: a home folder (home/) with the
#                                        virtual encoder (a card dispenser, so a blank card is always there)
#                                        and a local SQLite database
#   bash scripts/run.sh --kind KIND      another kind: a home folder of its own (home-KIND/), for the kinds
#                                        with a device one with the virtual device in home-KIND/device and a
#                                        guest record, card or tag already on it
#
# Each kind's folder says how its first-run home is made (run-home.sh there); the kinds and their order
# are those of app/KindList.cmake. KEYBRIDGE_HOME chooses another home folder. A home is prepared on its
# first run only; KEYBRIDGE_PORT gives the port it listens on then (the kind's default otherwise).
# KEYBRIDGE_BIN runs the programs of another build (its bin folder) without installing or building anything.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The kinds with a first-run home, in keybridge's order: the name `--kind` takes (run_kind in the
# recipe) and the recipe. The first is the default.
names=()
recipes=()
for folder in $(sed -n 's/^[[:space:]]*set([[:space:]]*KEYBRIDGE_KINDS[[:space:]]\([^)]*\)).*/\1/p' app/KindList.cmake); do
  [ -f "$folder/run-home.sh" ] || continue
  names+=("$(sed -n 's/^run_kind=//p' "$folder/run-home.sh")")
  recipes+=("$folder/run-home.sh")
done
[ ${#names[@]} -gt 0 ] || { echo "run: app/KindList.cmake names no kind with a run-home.sh" >&2; exit 1; }
# "a, b or c"
choice=${names[0]}
for ((i = 1; i < ${#names[@]}; i++)); do
  if ((i + 1 == ${#names[@]})); then choice+=" or ${names[i]}"; else choice+=", ${names[i]}"; fi
done
alternatives=$(IFS='|'; echo "${names[*]}")

kind=${names[0]}
while [ $# -gt 0 ]; do
  case $1 in
    --kind)
      [ $# -ge 2 ] || { echo "run: --kind needs a kind: $choice" >&2; exit 2; }
      kind=$2
      shift 2
      ;;
    *)
      echo "run: unknown argument '$1'; usage: bash scripts/run.sh [--kind $alternatives]" >&2
      exit 2
      ;;
  esac
done
recipe=""
for i in "${!names[@]}"; do
  [ "${names[i]}" != "$kind" ] || recipe=${recipes[i]}
done
[ -n "$recipe" ] || { echo "run: unknown kind '$kind'; use $choice" >&2; exit 2; }
# Defines run_prepare_home HOME PORT.
source "$recipe"

if [ -n "${KEYBRIDGE_PORT:-}" ]; then
  [[ $KEYBRIDGE_PORT =~ ^[1-9][0-9]{0,4}$ ]] && [ "$KEYBRIDGE_PORT" -le 65535 ] ||
    { echo "run: KEYBRIDGE_PORT must be a port number from 1 to 65535" >&2; exit 2; }
fi

if [ -n "${KEYBRIDGE_BIN:-}" ]; then
  bin=$(cd "$KEYBRIDGE_BIN" && pwd)
else
  bash scripts/install-deps.sh
  # Configured once; without tests and benchmarks the default target is exactly the programs used here
  # and in the README, so one build command checks them all (a few seconds when nothing changed).
  if [ ! -f build/CMakeCache.txt ]; then
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYBRIDGE_TESTS=OFF \
      -DKEYBRIDGE_BENCH=OFF >/dev/null
  fi
  cmake --build build -j"${KEYBRIDGE_JOBS:-$(nproc)}"
  bin=$root/build/bin
fi

if [ "$kind" = "${names[0]}" ]; then
  home=${KEYBRIDGE_HOME:-$root/home}
  args=(--home "$home")
  preparing="a first-run home folder"
else
  home=${KEYBRIDGE_HOME:-$root/home-$kind}
  args=(--home "$home" --kind "$kind")
  preparing="a first-run home folder for the $kind kind"
fi
if [ ! -f "$home/Option.ini" ]; then
  echo "run: preparing $preparing in $home"
  mkdir -p "$home"
  run_prepare_home "$home" "${KEYBRIDGE_PORT:-}"
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin/keybridge" "${args[@]}"
else
  exec "$bin/keybridge" "${args[@]}" --headless
fi
