#!/usr/bin/env bash
# Installs what is missing, builds keybridge and runs it on its embedded defaults. Opens the window when a
# display is there, otherwise runs headless (Ctrl+C stops it).
#
#   bash scripts/run.sh                  the door lock: a home folder (home/) with the virtual encoder (a card
#                                        dispenser, so a blank card is always there) and a local SQLite database
#   bash scripts/run.sh --kind KIND      police, member-card or hand-tag: a home folder of its own
#                                        (home-KIND/) with the kind's virtual device in home-KIND/device,
#                                        a guest record, card or tag already on it
#
# KEYBRIDGE_HOME chooses another home folder. A home is prepared on its first run only; KEYBRIDGE_PORT gives
# the port it listens on then (the kind's default otherwise). KEYBRIDGE_BIN runs the programs of another
# build (its bin folder) without installing or building anything.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

kind=door-lock
while [ $# -gt 0 ]; do
  case $1 in
    --kind)
      [ $# -ge 2 ] || { echo "run: --kind needs a kind: door-lock, police, member-card or hand-tag" >&2; exit 2; }
      kind=$2
      shift 2
      ;;
    *)
      echo "run: unknown argument '$1'; usage: bash scripts/run.sh [--kind door-lock|police|member-card|hand-tag]" >&2
      exit 2
      ;;
  esac
done
# The kind's virtual-device word, Option.ini section of its device folder, port key and port.
case $kind in
  door-lock) ;;
  police) tool=police section=PoliceOption portkey=PolicePortNo port=8885 ;;
  member-card) tool=member section=MemberOption portkey=MemberPortNo port=8883 ;;
  hand-tag) tool=hand section=HandOption portkey=HandPortNo port=8886 ;;
  *)
    echo "run: unknown kind '$kind'; use door-lock, police, member-card or hand-tag" >&2
    exit 2
    ;;
esac

if [ -n "${KEYBRIDGE_PORT:-}" ]; then
  [[ $KEYBRIDGE_PORT =~ ^[1-9][0-9]{0,4}$ ]] && [ "$KEYBRIDGE_PORT" -le 65535 ] ||
    { echo "run: KEYBRIDGE_PORT must be a port number from 1 to 65535" >&2; exit 2; }
  [ "$kind" != door-lock ] || portkey=DoorlockPortNo
  port=$KEYBRIDGE_PORT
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

if [ "$kind" = door-lock ]; then
  home=${KEYBRIDGE_HOME:-$root/home}
  args=(--home "$home")
  if [ ! -f "$home/Option.ini" ]; then
    echo "run: preparing a first-run home folder in $home"
    mkdir -p "$home"
    "$bin/virtual-encoder" init "$home/encoder"
    "$bin/virtual-encoder" set "$home/encoder" dispenser on
    {
      [ -z "${KEYBRIDGE_PORT:-}" ] || printf '[SysOption]\r\n%s=%s\r\n' "$portkey" "$port"
      printf '[DoorlockOption]\r\nPortName=COM1\r\nAppPath=%s\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n' \
        "$home/encoder"
    } > "$home/Option.ini"
    "$bin/keybridge" --home "$home" --create-database
  fi
else
  home=${KEYBRIDGE_HOME:-$root/home-$kind}
  args=(--home "$home" --kind "$kind")
  if [ ! -f "$home/Option.ini" ]; then
    echo "run: preparing a first-run home folder for the $kind kind in $home"
    mkdir -p "$home"
    device=$home/device
    "$bin/virtual-device" "$tool" "$device" init
    case $kind in
      police)
        "$bin/virtual-device" police "$device" put RoomNo=0815 "EnterTime=$(date '+%Y-%m-%d %H:%M:%S')" \
          IdCardTypeID=11 IdCardNo=110101199001011234 Name=李雷 Nationality=中国 GenderID=1 \
          CountryCode=CHN ProvinceCode=11 Address=北京市东城区 Birthday=1990-01-01
        ;;
      member-card)
        "$bin/virtual-device" member "$device" put --card-no M0001 --password 8642 --expire-date "$(date -d '+1 year' +%F)" \
          --guest 张三丰 --score 1200
        ;;
      hand-tag)
        "$bin/virtual-device" hand "$device" put H-0815
        ;;
    esac
    # The device folder is named relative to the home, so the home can move.
    printf '[SysOption]\r\n%s=%s\r\n[%s]\r\nFolder=device\r\n' "$portkey" "$port" "$section" > "$home/Option.ini"
  fi
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin/keybridge" "${args[@]}"
else
  exec "$bin/keybridge" "${args[@]}" --headless
fi
