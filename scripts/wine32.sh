#!/usr/bin/env bash
# 32-bit Wine on a 64-bit Debian machine, for running the i686 Windows programs.
#
#   wine32.sh install   adds the i386 architecture and installs wine32:i386, and qemu's user-mode
#                       emulator with binfmt-support for a kernel that cannot run 32-bit programs itself
#   wine32.sh enable    makes 32-bit programs run: natively where the kernel can, otherwise through
#                       qemu-i386-static registered with binfmt_misc (mounting it first if need be)
#
# Each exits 0 when done and 1 with the reason on standard error when this machine cannot do it (not
# root, not amd64, no binfmt_misc, a package that does not install), so the caller can say why and go on.
set -uo pipefail

loader=/usr/lib/wine/wine
why() {
  echo "wine32: $*" >&2
  exit 1
}

install() {
  [ "$(id -u)" -eq 0 ] || why "installing wine32:i386 needs root"
  [ "$(dpkg --print-architecture)" = amd64 ] || why "32-bit Wine is set up here for amd64 machines only"
  if [ -x "$loader" ] && dpkg -s qemu-user-static binfmt-support >/dev/null 2>&1; then return 0; fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386 || why "cannot add the i386 architecture"
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null || why "apt-get update failed"
  apt-get install -y -q --no-install-recommends wine32:i386 qemu-user-static binfmt-support >/dev/null ||
    why "wine32:i386, qemu-user-static or binfmt-support did not install"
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

case "${1:-}" in
  install) install ;;
  enable) enable ;;
  *) echo "usage: wine32.sh install|enable" >&2 && exit 2 ;;
esac
