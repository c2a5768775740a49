#!/usr/bin/env bash
# Cross-builds the encoder host's Windows programs with MinGW-w64: scripts/build-windows.sh [i686] [x86_64]
# (both when none is named). Per architecture: libsodium from Debian's source package into
# build-win-<arch>/sodium-<arch> (kept once built), then encoder-host.exe, ICDLL.dll, virtual-encoder.exe
# and the Windows unit tests into build-win-<arch>/bin. Then checks each program's import table (Windows'
# own DLLs only) and the library's export table (the six plain names). Exits non-zero on any failure.
#
# KEYBRIDGE_WIN_BUILD_TYPE (Release) is the CMake build type; CMAKE_C_COMPILER_LAUNCHER and
# CMAKE_CXX_COMPILER_LAUNCHER (ccache, say) are passed on when set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(i686 x86_64)
for arch in "${archs[@]}"; do
  case $arch in
    i686 | x86_64) ;;
    *) echo "build-windows: no architecture '$arch' (i686, x86_64)" >&2; exit 2 ;;
  esac
done

# Where the time goes: each stage says how long it took.
stage_start=$SECONDS
stage() {
  echo "build-windows: $1 took $((SECONDS - stage_start))s"
  stage_start=$SECONDS
}

bash scripts/install-deps.sh
stage "dependencies"

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "build-windows: run as root or install sudo" >&2; exit 1; }
  sudo="sudo"
fi

# apt-get source needs a source entry: one for this machine's own Debian release, unless there is one.
ensure_source_entry() {
  if grep -rqsE '^[[:space:]]*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || { echo "build-windows: /etc/os-release names no Debian release" >&2; exit 1; }
  echo "build-windows: adding the source entry for Debian $codename"
  printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: $codename" \
    "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
    $sudo tee /etc/apt/sources.list.d/keybridge-src.sources >/dev/null
  $sudo apt-get update -qq
}

# libsodium for Triple, static, from Debian's source package with Debian's patches (dpkg-source applies
# them when apt-get source unpacks it); skipped when this folder has built it already.
build_sodium() {
  local arch=$1 triple=$2 build=$3
  local prefix=$build/sodium-$arch src=$build/sodium-src
  if [ -f "$prefix/lib/libsodium.a" ] && [ -f "$prefix/lib/pkgconfig/libsodium.pc" ]; then
    echo "build-windows: libsodium for $arch is built already ($prefix)"
    return
  fi
  ensure_source_entry
  rm -rf "$src" "$prefix"
  mkdir -p "$src"
  # Once more after an update when the source index is not there yet (an entry added by hand, say).
  fetch() { rm -rf "${src:?}"/* && (cd "$src" && apt-get source -qq libsodium); }
  fetch >"$build/sodium-source.log" 2>&1 || { $sudo apt-get update -qq && fetch; } >"$build/sodium-source.log" 2>&1 || {
    cat "$build/sodium-source.log"
    echo "build-windows: apt-get source libsodium failed" >&2
    exit 1
  }
  grep -h 'applying' "$build/sodium-source.log" || true
  local dir
  dir=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name 'libsodium-*' | head -1)
  [ -n "$dir" ] || { echo "build-windows: no libsodium source folder in $src" >&2; exit 1; }
  # autoreconf itself rather than autogen.sh, which would download config.guess and config.sub unchecked:
  # the build machine's own copies come from automake.
  (
    cd "$dir"
    autoreconf -fi
    ./configure --host="$triple" --disable-shared --enable-static --prefix="$prefix" \
      CC="$triple-gcc-posix" CFLAGS="-O2"
    make -j"$(nproc)" install
  ) >"$build/sodium-build.log" 2>&1 || {
    tail -40 "$build/sodium-build.log"
    echo "build-windows: libsodium for $arch failed to build (log: $build/sodium-build.log)" >&2
    exit 1
  }
  echo "build-windows: libsodium $(basename "$dir") for $arch in $prefix"
}

# The names of the DLLs that a program or library imports.
imports_of() {
  "$1-objdump" -p "$2" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

# Fails unless each imported DLL is one that Windows ships.
check_imports() {
  local triple=$1 file=$2 dll status=0
  echo "build-windows: $(basename "$file") imports:"
  while read -r dll; do
    case ${dll,,} in
      kernel32.dll | msvcrt.dll | ws2_32.dll | mswsock.dll | advapi32.dll | bcrypt.dll | user32.dll | \
        shell32.dll | ole32.dll | iphlpapi.dll | api-ms-win-*.dll)
        echo "  $dll" ;;
      *)
        echo "  $dll  <- not a Windows system DLL"
        status=1 ;;
    esac
  done < <(imports_of "$triple" "$file")
  return $status
}

# Fails unless the library exports exactly the six functions under their plain names.
check_exports() {
  local triple=$1 file=$2 names expected
  names=$("$triple-objdump" -p "$file" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^[[:space:]]*\[/ { print $NF; next } on { on = 0 }' |
    sort)
  expected=$(printf '%s\n' CancelCard ClosePort IssueCard OpenPort ReadCard _beep | sort)
  echo "build-windows: $(basename "$file") exports:"
  printf '  %s\n' $names
  [ "$names" = "$expected" ] || {
    echo "build-windows: $file must export exactly: $(echo $expected)" >&2
    return 1
  }
}

launchers=()
for language in C CXX; do
  variable=CMAKE_${language}_COMPILER_LAUNCHER
  [ -z "${!variable:-}" ] || launchers+=("-D$variable=${!variable}")
done

status=0
for arch in "${archs[@]}"; do
  triple=$arch-w64-mingw32
  build=$root/build-win-$arch
  mkdir -p "$build"
  build_sodium "$arch" "$triple" "$build"
  stage "libsodium ($arch)"

  # The unit tests run under 64-bit Wine (scripts/test-windows.sh): the 32-bit build has none.
  tests=OFF
  [ "$arch" = x86_64 ] && tests=ON
  cmake -S . -B "$build" -G "${CMAKE_GENERATOR:-Ninja}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE="${KEYBRIDGE_WIN_BUILD_TYPE:-Release}" -DKEYBRIDGE_TESTS=$tests \
    -DKEYBRIDGE_WERROR=ON -DKEYBRIDGE_SODIUM_PREFIX="$build/sodium-$arch" "${launchers[@]}" >/dev/null
  cmake --build "$build" -j"$(nproc)"
  stage "CMake build ($arch)"

  check_exports "$triple" "$build/bin/ICDLL.dll" || status=1
  for program in "$build"/bin/{encoder-host.exe,virtual-encoder.exe,ICDLL.dll}; do
    check_imports "$triple" "$program" || status=1
  done
done
[ "$status" -eq 0 ] || { echo "build-windows: the Windows programs fail their checks" >&2; exit 1; }
echo "build-windows: done after ${SECONDS}s"
