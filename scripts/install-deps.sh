#!/usr/bin/env bash
# Installs every Debian package keybridge needs to build, test and run.
# Idempotent: prints nothing and touches nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build lld pkg-config clang-format ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  libasio-dev libpugixml-dev libsoci-dev libboost-dev libsqlite3-dev libpq-dev libsodium-dev
  libgtest-dev libgmock-dev
  postgresql sqlite3
  clang libclang-rt-14-dev
  xvfb xauth fonts-wqy-microhei imagemagick
  # the native Windows forms under Wine: its own fonts (Tahoma for the forms, Marlett for the caption buttons)
  fonts-wine
  # the package (dpkg-shlibdeps, file), its unit check (systemd-analyze) and the install test's free port
  dpkg-dev file systemd python3
  # the Windows cross-build with its libraries from Debian's source packages (tclsh makes SQLite's single
  # source file), its unit tests under Wine and its zip files (scripts/build-windows.sh,
  # scripts/test-windows.sh)
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 autoconf automake libtool tcl wine64 zip
  # the Windows end-to-end under the Chinese code page 936 (localedef and its zh_CN source)
  locales
  # the Windows installers (wixl; msiinfo and msiextract for their test), and the record store over ODBC:
  # Wine's odbc32.dll hands its calls to unixODBC, whose SQLite driver reaches a Client.mdb
  wixl msitools unixodbc libsqliteodbc
)

# One query for all of them (one per package takes seconds on a busy machine).
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
  sudo="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The Windows cross-build takes libsodium's source package: its source entry goes in before the one update.
. "$(dirname "$0")/debian-sources.sh"
add_source_entry || true
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
