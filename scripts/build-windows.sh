#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64: scripts/build-windows.sh [i686] [x86_64]
# (both when none is named). The libraries of others (libsodium, SQLite, pugixml, SOCI with its sqlite3
# and ODBC backends) come from Debian's source packages, with Debian's patches, built static once per
# architecture into a cache outside the checkout that later runs and other clones reuse:
# KEYBRIDGE_WINDOWS_DEPS_CACHE (default ~/.cache/keybridge/windows), one prefix per architecture, named
# after the source versions, the compiler and the recipe below, so that a change of any of them builds
# anew. Then the program's pictures (a native build of host/gui's app-image-files in build-win-images/),
# and per architecture, from the one CMake composition, into build-win-<arch>/bin: keybridge.exe (the
# window, or headless), encbench.exe, keybridge-client.exe, keybridge-pms.exe, encoder-host.exe,
# virtual-encoder.exe, virtual-device.exe, ICDLL.dll, the form tests and, for x86_64, the unit tests that
# run under Wine (scripts/test-windows.sh). Then checks each shipped program's import table (Windows' own
# DLLs only) and the library's export table (the six plain names). Exits non-zero on any failure.
#
# KEYBRIDGE_WIN_BUILD_TYPE (Release) is the CMake build type; KEYBRIDGE_JOBS caps the parallel jobs;
# CMAKE_C_COMPILER_LAUNCHER and CMAKE_CXX_COMPILER_LAUNCHER (ccache, say) are passed on when set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KEYBRIDGE_JOBS:-$(nproc)}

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

cache=${KEYBRIDGE_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/keybridge/windows}
sources=(libsodium sqlite3 pugixml soci)
mkdir -p "$cache/src"
# One builder of the cache at a time (two checkouts' test runs, say).
exec 9>"$cache/lock"
flock -w 1800 9 || { echo "build-windows: the cache $cache stayed locked for 30 minutes" >&2; exit 1; }

# apt-get source needs a source entry: one for this machine's own Debian release, unless there is one.
. scripts/debian-sources.sh
if add_source_entry; then
  echo "build-windows: added the source entry for Debian $(debian_codename)"
  $sudo apt-get update -qq
fi

# The .dsc of each source package that apt-get source would fetch now (from the package lists, without a
# download): the versions that name the cache's folders. Once more after an update when the source index
# is not there yet.
dscs() { apt-get source --print-uris -qq "${sources[@]}" 2>/dev/null | awk '$2 ~ /\.dsc$/ { print $2 }' | sort; }
versions=$(dscs) || true
if [ "$(wc -l <<<"$versions")" -ne ${#sources[@]} ]; then
  $sudo apt-get update -qq
  versions=$(dscs) || { echo "build-windows: apt-get source knows no ${sources[*]}" >&2; exit 1; }
fi

# The unpacked source of each package (dpkg-source applies Debian's patches as apt-get source unpacks),
# made ready once: libsodium's configure script made with the build machine's autotools, SQLite's
# single-file amalgamation generated (the same for every architecture).
source_dir() { find "$cache/src/$1" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -1; }
for package in "${sources[@]}"; do
  dsc=$(grep "^${package}_" <<<"$versions")
  [ -f "$cache/src/$package/${dsc%.dsc}.ready" ] && continue
  rm -rf "${cache:?}/src/$package"
  mkdir -p "$cache/src/$package"
  log=$cache/src/$package.log
  (cd "$cache/src/$package" && apt-get source -qq "$package") >"$log" 2>&1 || {
    cat "$log" >&2
    echo "build-windows: apt-get source $package failed" >&2
    exit 1
  }
  grep -h 'applying' "$log" || true
  dir=$(source_dir "$package")
  case $package in
    # autoreconf itself rather than autogen.sh, which would download config.guess and config.sub
    # unchecked: the build machine's own copies come from automake.
    libsodium) (cd "$dir" && autoreconf -fi) >>"$log" 2>&1 ;;
    # The generators are programs of the build machine; tclsh runs the amalgamation script.
    sqlite3) (mkdir -p "$dir/amalgamation" && cd "$dir/amalgamation" &&
      ../configure --disable-tcl --disable-readline && make -j"$jobs" sqlite3.c sqlite3.h) >>"$log" 2>&1 ;;
  esac || {
    tail -40 "$log" >&2
    echo "build-windows: preparing $package's source failed (log: $log)" >&2
    exit 1
  }
  touch "$cache/src/$package/${dsc%.dsc}.ready"
done
stage "sources (${versions//$'\n'/ })"

# The recipe of each library for Triple into Prefix; each runs in a work folder of its own.
build_sodium() {
  local triple=$1 prefix=$2 dir
  dir=$(source_dir libsodium)
  # The minimal build: the link uses generichash, the ChaCha20-Poly1305 AEAD, randombytes and the
  # helpers, which it keeps.
  "$dir/configure" --host="$triple" --disable-shared --enable-static --enable-minimal \
    --disable-dependency-tracking --prefix="$prefix" CC="$triple-gcc-posix" CFLAGS="-O2"
  make -j"$jobs" install
}
build_sqlite() {
  local triple=$1 prefix=$2 dir
  dir=$(source_dir sqlite3)/amalgamation
  # Debian's options that the record store relies on: URI file names (its connection string), threads.
  "$triple-gcc-posix" -O2 -D_WIN32_WINNT=0x0601 -DSQLITE_THREADSAFE=1 -DSQLITE_USE_URI=1 \
    -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_UNLOCK_NOTIFY \
    -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_OMIT_LOAD_EXTENSION -c "$dir/sqlite3.c" -o sqlite3.o
  mkdir -p "$prefix/include" "$prefix/lib"
  "$triple-gcc-ar-posix" rcs "$prefix/lib/libsqlite3.a" sqlite3.o
  cp "$dir/sqlite3.h" "$dir/sqlite3ext.h" "$prefix/include/"
}
# CMake projects with this checkout's toolchain file.
build_cmake() {
  local arch=$1 prefix=$2 dir=$3
  shift 3
  cmake -S "$dir" -B . -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  cmake --build . -j"$jobs"
  cmake --install .
}
build_pugixml() {
  build_cmake "$1" "$2" "$(source_dir pugixml)" -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF
}
# SOCI's static libraries with the sqlite3 and ODBC (Windows' own odbc32) backends, as Debian configures
# them (C++11 interface); no Boost, no other backend, no tests.
build_soci() {
  build_cmake "$1" "$2" "$(source_dir soci)" -DSOCI_SHARED=OFF -DSOCI_STATIC=ON -DSOCI_TESTS=OFF \
    -DSOCI_CXX11=ON -DSOCI_EMPTY=OFF -DWITH_BOOST=OFF -DWITH_MYSQL=OFF -DWITH_POSTGRESQL=OFF \
    -DWITH_FIREBIRD=OFF -DWITH_ORACLE=OFF -DWITH_DB2=OFF -DWITH_VALGRIND=OFF \
    -DSQLITE3_INCLUDE_DIR="$2/include" -DSQLITE3_LIBRARY="$2/lib/libsqlite3.a"
}
recipes="$(declare -f build_sodium build_sqlite build_cmake build_pugixml build_soci)"

# The prefix of an architecture: named after everything it is made from.
prefix_of() {
  local arch=$1 id
  id=$(printf '%s\n' "$versions" "$recipes" "$("$arch-w64-mingw32-g++-posix" -dumpfullversion)" "$arch" |
    sha256sum | cut -c1-12)
  echo "$cache/$arch-$id"
}

# Builds the libraries of Arch into its prefix (SOCI after SQLite, whose header it needs; the others
# beside them), each with a log of its own; the prefix counts only once all are there.
build_libraries() {
  local arch=$1 prefix triple=$1-w64-mingw32 failed=0 pids=() library
  prefix=$(prefix_of "$arch")
  rm -rf "$prefix" "$prefix.work"
  mkdir -p "$prefix.work"
  run() {
    mkdir -p "$prefix.work/$1" && (cd "$prefix.work/$1" && "build_$1" "$2" "$prefix") >"$prefix.work/$1.log" 2>&1 || {
      tail -40 "$prefix.work/$1.log"
      echo "build-windows: $1 for $arch failed to build (log: $prefix.work/$1.log)" >&2
      return 1
    }
  }
  run sodium "$triple" & pids+=($!)
  run pugixml "$arch" & pids+=($!)
  { run sqlite "$triple" && run soci "$arch"; } & pids+=($!)
  for library in "${pids[@]}"; do wait "$library" || failed=1; done
  [ "$failed" -eq 0 ] || return 1
  rm -rf "$prefix.work"
  touch "$prefix/built"
  echo "build-windows: the libraries for $arch in $prefix"
}

pending=()
for arch in "${archs[@]}"; do
  prefix=$(prefix_of "$arch")
  if [ -f "$prefix/built" ]; then
    echo "build-windows: the libraries for $arch are built already ($prefix)"
  else
    pending+=("$arch")
  fi
done
if [ ${#pending[@]} -gt 0 ]; then
  builds=()
  for arch in "${pending[@]}"; do
    build_libraries "$arch" &
    builds+=($!)
  done
  failed=0
  for job in "${builds[@]}"; do wait "$job" || failed=1; done
  [ "$failed" -eq 0 ] || exit 1
  # Prefixes of other versions or recipes are not used again.
  for arch in "${archs[@]}"; do
    current=$(prefix_of "$arch")
    find "$cache" -mindepth 1 -maxdepth 1 -name "$arch-*" ! -path "$current" -exec rm -rf {} +
  done
  stage "the libraries (${pending[*]})"
fi
exec 9>&-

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
      kernel32.dll | msvcrt.dll | ws2_32.dll | mswsock.dll | advapi32.dll | bcrypt.dll | user32.dll | gdi32.dll | \
        comctl32.dll | shell32.dll | ole32.dll | iphlpapi.dll | odbc32.dll | api-ms-win-*.dll)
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

# The program's pictures as the files that the Windows resources take, painted by the Qt window's own code
# (host/gui/AppImageFiles.cpp) in a native build of that one program.
images=$root/build-win-images
cmake -S . -B "$images" -G "${CMAKE_GENERATOR:-Ninja}" -DCMAKE_BUILD_TYPE=Release -DKEYBRIDGE_TESTS=OFF \
  -DKEYBRIDGE_BENCH=OFF "${launchers[@]}" >/dev/null
cmake --build "$images" -j"$jobs" --target app-image-files
QT_QPA_PLATFORM=offscreen "$images/bin/app-image-files" "$images/pictures" 2>/dev/null
stage "the pictures"

# What ships, and what the Windows stage runs; nothing else of the composition is built here.
shipped=(keybridge.exe encbench.exe keybridge-client.exe keybridge-pms.exe encoder-host.exe virtual-encoder.exe virtual-device.exe ICDLL.dll)
status=0
for arch in "${archs[@]}"; do
  triple=$arch-w64-mingw32
  build=$root/build-win-$arch
  targets=("${shipped[@]%.*}")
  # The unit tests run under 64-bit Wine (scripts/test-windows.sh), the form tests under both.
  tests=ON
  targets+=(windows_forms_tests)
  [ "$arch" = x86_64 ] && targets+=(windows_tests)
  cmake -S . -B "$build" -G "${CMAKE_GENERATOR:-Ninja}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE="${KEYBRIDGE_WIN_BUILD_TYPE:-Release}" -DKEYBRIDGE_TESTS=$tests -DKEYBRIDGE_BENCH=OFF -DKEYBRIDGE_GUI=OFF \
    -DKEYBRIDGE_WERROR=ON -DKEYBRIDGE_WINDOWS_DEPS="$(prefix_of "$arch")" -DKEYBRIDGE_APP_IMAGES="$images/pictures" \
    "${launchers[@]}" >/dev/null
  cmake --build "$build" -j"$jobs" --target "${targets[@]}"
  stage "CMake build ($arch)"

  check_exports "$triple" "$build/bin/ICDLL.dll" || status=1
  for program in "${shipped[@]}"; do
    check_imports "$triple" "$build/bin/$program" || status=1
  done
done
[ "$status" -eq 0 ] || { echo "build-windows: the Windows programs fail their checks" >&2; exit 1; }
echo "build-windows: done after ${SECONDS}s"
