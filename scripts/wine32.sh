#!/usr/bin/env bash
# 32-bit Wine on a 64-bit Debian machine, for running the i686 Windows programs.
#
#   wine32.sh install   adds the i386 architecture and installs wine32:i386, and qemu's user-mode
#                       emulator with binfmt-support for a kernel that cannot run 32-bit programs itself
#                       (qemu from the release's backports where there is one: Wine cannot start a
#                       32-bit program through Debian 12's own qemu 7.2, see probe)
#   wine32.sh enable    makes 32-bit programs run: natively where the kernel can, otherwise through
#                       qemu-i386-static registered with binfmt_misc (mounting it first if need be)
#   wine32.sh probe     starts one 32-bit Windows program (Wine's own cmd.exe) in WINEPREFIX
#   wine32.sh run ARGS  runs the 32-bit Wine loader with ARGS
#
# Each exits 0 when done and 1 with the reason on standard error when this machine cannot do it (not
# root, not amd64, no binfmt_misc, a package that does not install), so the caller can say why and go on.
set -uo pipefail

loader=/usr/lib/wine/wine
. "$(dirname "$0")/debian-sources.sh"
why() {
  echo "wine32: $*" >&2
  exit 1
}

# Whether wine32:i386, binfmt-support and qemu-user-static are all installed.
installed() {
  [ "$(dpkg-query -W -f='${Status}\n' wine32:i386 binfmt-support qemu-user-static 2>/dev/null |
    grep -c '^install ok installed$')" -eq 3 ]
}

install() {
  installed && return 0  # no apt-get update when there is nothing to install
  [ "$(id -u)" -eq 0 ] || why "installing wine32:i386 needs root"
  [ "$(dpkg --print-architecture)" = amd64 ] || why "32-bit Wine is set up here for amd64 machines only"
  local codename backports=""
  codename=$(debian_codename)
  if [ -n "$codename" ]; then
    backports=$codename-backports
    if ! grep -rqsE "^[[:space:]]*(deb|Suites:).*[[:space:]]$backports([[:space:]]|$)" /etc/apt/sources.list \
      /etc/apt/sources.list.d/; then
      write_sources_entry backports deb "$backports"
    fi
  fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386 || why "cannot add the i386 architecture"
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null || why "apt-get update failed"
  apt-get install -y -q --no-install-recommends wine32:i386 binfmt-support >/dev/null ||
    why "wine32:i386 or binfmt-support did not install"
  # Backports only for qemu: apt takes nothing else from there unless asked.
  if [ -z "$backports" ] ||
    ! apt-get install -y -q --no-install-recommends -t "$backports" qemu-user-static >/dev/null 2>&1; then
    apt-get install -y -q --no-install-recommends qemu-user-static >/dev/null || why "qemu-user-static did not install"
  fi
}

# Whether a 32-bit program runs now.
runs() { "$loader" --version >/dev/null 2>&1; }

enable() {
  [ -x "$loader" ] || why "wine32:i386 is not installed (wine32.sh install)"
  runs && return 0
  local misc=/proc/sys/fs/binfmt_misc
  [ -x /usr/bin/qemu-i386-static ] || why "this kernel runs no 32-bit programs, and qemu-user-static is missing"
  [ "$(id -u)" -eq 0 ] || why "this kernel runs no 32-bit programs, and registering an emulator needs root"
  if [ ! -e "$misc/register" ]; then
    mount -t binfmt_misc binfmt_misc "$misc" 2>/dev/null || why "cannot mount binfmt_misc at $misc"
  fi
  if [ ! -e "$misc/qemu-i386" ]; then
    # 32-bit little-endian x86 ELF executables and shared objects; F opens the emulator now, so it also
    # serves programs started in other mount namespaces.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      >"$misc/register" 2>/dev/null || why "binfmt_misc refused the registration of qemu-i386-static"
  fi
  runs || why "32-bit programs still do not run with qemu-i386-static registered"
}

# Whether Wine starts a 32-bit program at all here; the reason (Wine's own words) when not. Under the
# emulator some Wine and qemu pairs cannot: Wine places its shared data at a fixed address with a mapping
# that Debian 12's own qemu-user 7.2 does not honour ("failed to map the shared user data").
probe() {
  local out
  out=$(WINEDEBUG=-all,err+all timeout 900 "$loader" cmd.exe /c echo started 2>&1) || true
  grep -q started <<<"$out" || why "32-bit Wine does not start a program here: $(grep -v '^$' <<<"$out" | tail -3 | tr '\n' ' ')"
}

case "${1:-}" in
  install) install ;;
  enable) enable ;;
  probe) probe ;;
  run) shift && exec "$loader" "$@" ;;
  *) echo "usage: wine32.sh install|enable|probe|run ARGS..." >&2 && exit 2 ;;
esac
