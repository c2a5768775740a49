#!/usr/bin/env bash
# Cross-builds the encoder host's Windows programs with MinGW-w64: scripts/build-windows.sh [i686] [x86_64]
# (both when none is named). libsodium from Debian's source package (unpacked once into build-win-src/)
# into build-win-<arch>/sodium-<arch> for each architecture at once (kept once built); then per
# architecture encoder-host.exe, ICDLL.dll, virtual-encoder.exe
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
. scripts/debian-sources.sh
ensure_source_entry() {
  if add_source_entry; then
    echo "build-windows: added the source entry for Debian $(debian_codename)"
    $sudo apt-get update -qq
  fi
}

# libsodium's source from Debian's source package with Debian's patches (dpkg-source applies them when
# apt-get source unpacks it), made ready to configure once for every architecture; prints its folder.
sodium_source() {
  local src=$root/build-win-src dir
  dir=$(find "$src/unpacked" -mindepth 1 -maxdepth 1 -type d -name 'libsodium-*' 2>/dev/null | head -1)
  if [ -n "$dir" ] && [ -f "$src/ready" ]; then
    echo "$dir"
    return
  fi
  ensure_source_entry >&2
  rm -rf "$src"
  mkdir -p "$src/unpacked"
  local log=$src/source.log
  # Once more after an update when the source index is not there yet (an entry added by hand, say).
  fetch() { rm -rf "${src:?}"/unpacked/* && (cd "$src/unpacked" && apt-get source -qq libsodium); }
  fetch >"$log" 2>&1 || { $sudo apt-get update -qq && fetch; } >"$log" 2>&1 || {
    cat "$log" >&2
    echo "build-windows: apt-get source libsodium failed" >&2
    exit 1
  }
  grep -h 'applying' "$log" >&2 || true
  dir=$(find "$src/unpacked" -mindepth 1 -maxdepth 1 -type d -name 'libsodium-*' | head -1)
  [ -n "$dir" ] || { echo "build-windows: no libsodium source folder in $src/unpacked" >&2; exit 1; }
  # autoreconf itself rather than autogen.sh, which would download config.guess and config.sub unchecked:
  # the build machine's own copies come from automake.
  (cd "$dir" && autoreconf -fi) >>"$log" 2>&1 || {
    tail -40 "$log" >&2
    echo "build-windows: autoreconf of libsodium failed" >&2
    exit 1
  }
  touch "$src/ready"
  echo "$dir"
}

# libsodium for Triple, static, into Build/sodium-Arch, configured outside the source folder (Source), so
# that both architectures build from one copy at once. The minimal build: the link uses generichash, the
# ChaCha20-Poly1305 AEAD, randombytes and the helpers, which it keeps.
build_sodium() {
  local arch=$1 triple=$2 build=$3 source=$4
  local prefix=$build/sodium-$arch work=$build/sodium-build
  rm -rf "$prefix" "$work"
  mkdir -p "$work"
  (
    cd "$work"
    "$source/configure" --host="$triple" --disable-shared --enable-static --enable-minimal \
      --disable-dependency-tracking --prefix="$prefix" CC="$triple-gcc-posix" CFLAGS="-O2"
    make -j"${KEYBRIDGE_JOBS:-$(nproc)}" install
  ) >"$build/sodium-build.log" 2>&1 || {
    tail -40 "$build/sodium-build.log"
    echo "build-windows: libsodium for $arch failed to build (log: $build/sodium-build.log)" >&2
    return 1
  }
  echo "build-windows: libsodium $(basename "$source") for $arch in $prefix"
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

# Fails unless the library exports exactly the six functions under their plain names, and the virtual
# encoder's own OpenPortProblem (which a vendor's library does not have).
check_exports() {
  local triple=$1 file=$2 names expected
  names=$("$triple-objdump" -p "$file" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^[[:space:]]*\[/ { print $NF; next } on { on = 0 }' |
    sort)
  expected=$(printf '%s\n' CancelCard ClosePort IssueCard OpenPort OpenPortProblem ReadCard _beep | sort)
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

# libsodium for the architectures that have none yet, side by side: its configure runs mostly on one
# processor.
pending=()
for arch in "${archs[@]}"; do
  prefix=$root/build-win-$arch/sodium-$arch
  if [ -f "$prefix/lib/libsodium.a" ] && [ -f "$prefix/lib/pkgconfig/libsodium.pc" ]; then
    echo "build-windows: libsodium for $arch is built already ($prefix)"
  else
    pending+=("$arch")
  fi
done
if [ ${#pending[@]} -gt 0 ]; then
  source_dir=$(sodium_source)
  builds=()
  for arch in "${pending[@]}"; do
    mkdir -p "$root/build-win-$arch"
    build_sodium "$arch" "$arch-w64-mingw32" "$root/build-win-$arch" "$source_dir" &
    builds+=($!)
  done
  failed=0
  for job in "${builds[@]}"; do wait "$job" || failed=1; done
  [ "$failed" -eq 0 ] || exit 1
  stage "libsodium (${pending[*]})"
fi

status=0
for arch in "${archs[@]}"; do
  triple=$arch-w64-mingw32
  build=$root/build-win-$arch

  # The unit tests run under 64-bit Wine (scripts/test-windows.sh): the 32-bit build has none.
  tests=OFF
  [ "$arch" = x86_64 ] && tests=ON
  cmake -S . -B "$build" -G "${CMAKE_GENERATOR:-Ninja}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE="${KEYBRIDGE_WIN_BUILD_TYPE:-Release}" -DKEYBRIDGE_TESTS=$tests \
    -DKEYBRIDGE_WERROR=ON -DKEYBRIDGE_SODIUM_PREFIX="$build/sodium-$arch" "${launchers[@]}" >/dev/null
  cmake --build "$build" -j"${KEYBRIDGE_JOBS:-$(nproc)}"
  stage "CMake build ($arch)"

  check_exports "$triple" "$build/bin/ICDLL.dll" || status=1
  for program in "$build"/bin/{encoder-host.exe,virtual-encoder.exe,ICDLL.dll}; do
    check_imports "$triple" "$program" || status=1
  done
done
[ "$status" -eq 0 ] || { echo "build-windows: the Windows programs fail their checks" >&2; exit 1; }
echo "build-windows: done after ${SECONDS}s"
