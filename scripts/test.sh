#!/usr/bin/env bash
# Installs what is missing, builds the test build (AddressSanitizer, UndefinedBehaviorSanitizer, warnings
# as errors) and runs every test through CTest. Exits non-zero on any failure. KEYBRIDGE_JOBS caps the
# parallel compile jobs of every build (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
# Ninja for build folders made here (one that exists keeps the generator it was made with).
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
# A compiler cache outside the checkout, shared by every build folder and clone of this machine: paths
# below the checkout are hashed relative to it, and the build folder's own path is left out.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  # Precompiled headers are cached too.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
fi
# Where the time goes: each stage says when it ended.
stage() { echo "test: $1 done after ${SECONDS}s"; }

# The sources as the repo's .clang-format lays them out (in a git checkout: the files git tracks).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror || {
    echo "test: run clang-format -i on the files above" >&2
    exit 1
  }
fi

# Each layer includes only the layers below it.
python3 scripts/check-layers.py

# The sanitized builds made here carry line tables only (-g1): their reports keep file and line, and they
# compile faster than with full debug information.
lines_only=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
# The test build's programs are linked at a fixed address (-no-pie): the thousands of processes the tests
# start then skip relocating the sanitizers' data (some 15 MB a program) at each start.
build=${KEYBRIDGE_TEST_BUILD:-$root/build-test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKEYBRIDGE_SANITIZE=ON -DKEYBRIDGE_WERROR=ON \
  "${lines_only[@]}" -DCMAKE_EXE_LINKER_FLAGS=-no-pie >/dev/null
cmake --build "$build" -j"${KEYBRIDGE_JOBS:-$(nproc)}"
stage "test build"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

# Database tests: the record store's cases run on SQLite and on a throw-away PostgreSQL server that lives
# as long as this script.
pgdir=$(mktemp -d "${TMPDIR:-/tmp}/keybridge-pg.XXXXXX")
ctest_pid=""
windows_pid=""
cleanup() {
  # A stage that failed leaves CTest and the Windows stage running: stop them with all they started.
  [ -z "$ctest_pid" ] || kill -TERM -- "-$ctest_pid" 2>/dev/null || true
  [ -z "$windows_pid" ] || kill -TERM -- "-$windows_pid" 2>/dev/null || true
  bash "$root/scripts/pg-test-server.sh" stop "$pgdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
KEYBRIDGE_TEST_PG=$(bash scripts/pg-test-server.sh start "$pgdir")
export KEYBRIDGE_TEST_PG

# The encoder host for Windows, in the background beside the stages below (in a process group of its own,
# like CTest's): cross-built for 32 and 64 bits, then tested under Wine against this build. Much of it
# runs on one processor (libsodium's configure, Wine starting its programs), and the stages below take
# the rest. Its output is shown at the end.
windows_log=$build/windows.log
setsid --wait bash -c 'bash scripts/build-windows.sh && echo "test: the Windows build took ${SECONDS}s" &&
  bash scripts/test-windows.sh "$1" && echo "test: the Windows build and tests took ${SECONDS}s"' windows "$build" \
  >"$windows_log" 2>&1 &
windows_pid=$!

# Fuzzing, when clang is there: the framing and request parsing under libFuzzer for a short while, the XML
# requests and the lock records side by side.
if command -v clang++ >/dev/null; then
  fuzzbuild=${KEYBRIDGE_FUZZ_BUILD:-$root/build-fuzz}
  cmake -S . -B "$fuzzbuild" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DKEYBRIDGE_SANITIZE=ON -DKEYBRIDGE_GUI=OFF \
    -DKEYBRIDGE_BENCH=OFF "${lines_only[@]}" >/dev/null
  cmake --build "$fuzzbuild" -j"${KEYBRIDGE_JOBS:-$(nproc)}" --target request_fuzz lock_record_fuzz
  # fuzz TARGET SEEDS: the target for the stage's time, with what it did in one line; fails on a finding.
  fuzz() {
    local corpus status=0
    corpus=$(mktemp -d "${TMPDIR:-/tmp}/keybridge-fuzz.XXXXXX")
    "$fuzzbuild/bin/$1" -max_total_time="${KEYBRIDGE_FUZZ_SECONDS:-25}" -max_len=20000 \
      "$corpus" "$2" >"$corpus.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || tail -60 "$corpus.log"
    echo "fuzz: $1: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$corpus.log" | tail -1), status $status"
    rm -rf "$corpus" "$corpus.log"
    return "$status"
  }
  fuzz request_fuzz tests/fuzz/seeds &
  request_fuzz_pid=$!
  lock_fuzz_status=0
  fuzz lock_record_fuzz tests/fuzz/lock-seeds || lock_fuzz_status=$?
  request_fuzz_status=0
  wait "$request_fuzz_pid" || request_fuzz_status=$?
  if [ "$request_fuzz_status" -ne 0 ] || [ "$lock_fuzz_status" -ne 0 ]; then
    echo "test: a fuzzer found a fault" >&2
    exit 1
  fi
  stage fuzz
fi

# The form logic suite in a build without Qt (build-nogui/), as a front end without Qt builds it: what
# every form does, proved without a toolkit.
nogui=${KEYBRIDGE_NOGUI_BUILD:-$root/build-nogui}
cmake -S . -B "$nogui" -DCMAKE_BUILD_TYPE=Debug -DKEYBRIDGE_GUI=OFF -DKEYBRIDGE_BENCH=OFF -DKEYBRIDGE_WERROR=ON \
  "${lines_only[@]}" >/dev/null
cmake --build "$nogui" -j"${KEYBRIDGE_JOBS:-$(nproc)}" --target form_logic_tests
ctest --test-dir "$nogui" -L form_logic --output-on-failure -j2 --timeout 600 >"$nogui/ctest.log" 2>&1 ||
  { cat "$nogui/ctest.log"; echo "test: the form logic suite failed without Qt" >&2; exit 1; }
grep 'tests passed' "$nogui/ctest.log"
stage "form logic without Qt"

# CTest runs in the background beside the stages below: its tests mostly wait (for the programs they start,
# their sockets and limits), and the builds below take the processor time that leaves. It runs in a process
# group of its own (setsid) so that the clean-up above can stop all of it. Its output is shown at the end.
# It starts after the fuzzer, whose runs in their fixed time would otherwise be fewer, and mostly ends
# before the ThreadSanitizer tests, whose limits are tight for its slower programs.
ctest_log=$build/ctest.log
setsid --wait ctest --test-dir "$build" --output-on-failure -j2 --timeout 600 >"$ctest_log" 2>&1 &
ctest_pid=$!

# The Debian package (a Release build of its own in build-package/), then that build installed in a
# temporary prefix and run from there while the build folder is moved away.
package=${KEYBRIDGE_PACKAGE_BUILD:-$root/build-package}
export KEYBRIDGE_PACKAGE_BUILD=$package
mkdir -p "$package"
bash scripts/package.sh >"$package/package.log" 2>&1 || { tail -60 "$package/package.log"; exit 1; }
grep '^package:' "$package/package.log"
bash tests/install/install_test.sh "$package"
stage "package and install test"

# ThreadSanitizer over the tests whose threads meet, in a build of its own (build-tsan/).
bash scripts/tsan.sh
stage ThreadSanitizer

windows_status=0
wait "$windows_pid" || windows_status=$?
windows_pid=""
cat "$windows_log"
[ "$windows_status" -eq 0 ] || { echo "test: the Windows build or its tests failed (above)" >&2; exit 1; }
stage "Windows build and tests"

# CTest's output last, so that its summary closes the output; its status is the run's.
ctest_status=0
wait "$ctest_pid" || ctest_status=$?
ctest_pid=""
cat "$ctest_log"
stage CTest
exit "$ctest_status"
