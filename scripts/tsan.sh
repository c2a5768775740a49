#!/usr/bin/env bash
# ThreadSanitizer over the code that runs threads. A build of its own (KEYBRIDGE_TSAN_BUILD, build-tsan:
# clang, Debug with -fsanitize=thread in place of the ASan/UBSan flags, no GUI, so keybridge_core is built
# without Qt here) of keybridge, the virtual devices and the loopback tests whose threads meet: each test
# program runs with halt_on_error=1, and a report from it or from any keybridge it starts fails the run,
# as does a test that fails. Being clang's, the build also checks the thread-safety annotations
# (-Wthread-safety, base/ThreadRules.h) of every library it compiles, as errors.
# The record store's PostgreSQL cases run when KEYBRIDGE_TEST_PG is set (scripts/test.sh sets it).
# tests/tsan.supp holds suppressions for third-party code only.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KEYBRIDGE_TSAN_BUILD:-$root/build-tsan}
# Ninja for build folders made here (one that exists keeps the generator it was made with).
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
tests=(
  base_shared_test base_timed_worker_test icdll_library_test link_test host_device_gate_test host_listener_test
  doorlock_message_handler_test doorlock_ic_doorlock_test doorlock_record_manager_test integration_kinds_serve_test
  integration_kind_serve_test integration_doorlock_serve_test integration_fault_test integration_encoder_host_test
  doorlock_encoders_test
)

# A folder configured for another compiler (this build was GCC's once) starts afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
# Line tables only (-g1): the reports keep file and line, and the build is quicker than with full debug
# information.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DKEYBRIDGE_TSAN=ON -DKEYBRIDGE_WERROR=ON \
  -DKEYBRIDGE_GUI=OFF -DKEYBRIDGE_BENCH=OFF >/dev/null
echo "tsan: building in $build"
cmake --build "$build" -j"${KEYBRIDGE_JOBS:-$(nproc)}" --target keybridge virtual-encoder virtual-device encoder-host "${tests[@]}" \
  >"$build/tsan-build.log" 2>&1 || { tail -60 "$build/tsan-build.log"; exit 1; }

# Every sanitized process writes its reports to a file of its own here (the kept stderr of a keybridge
# that a test started is gone with the test's temporary home).
reports=$(mktemp -d "${TMPDIR:-/tmp}/keybridge-tsan.XXXXXX")
trap 'rm -rf "$reports"' EXIT
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=$reports/tsan \
suppressions=$root/tests/tsan.supp"

# CTest runs the chosen programs' cases (each program's cases carry its name as their label), two at a
# time; every case runs to the end so that all reports are seen, and a case that fails, with or without a
# report, fails the run.
labels="^($(IFS='|'; echo "${tests[*]}"))\$"
status=0
ctest --test-dir "$build" -L "$labels" -j"${KEYBRIDGE_JOBS:-$(nproc)}" --timeout 900 --output-on-failure \
  >"$reports/ctest.out" 2>&1 || status=$?
grep -E '^ *[0-9]+/[0-9]+ Test|tests passed|Total Test time' "$reports/ctest.out" | grep -v ' Passed ' || true
[ "$status" -eq 0 ] || grep -v ' Passed ' "$reports/ctest.out" | tail -300
ran=$(grep -c ' Test *#' "$reports/ctest.out" || true)
[ "$ran" -gt 0 ] || { echo "tsan: CTest ran no test"; tail -30 "$reports/ctest.out"; exit 1; }

found=$(find "$reports" -name 'tsan.*' | sort)
for report in $found; do
  echo "--- $report"
  cat "$report"
done
if [ -n "$found" ]; then
  echo "tsan: $(echo "$found" | wc -l) process(es) reported; summaries:" >&2
  grep -h '^SUMMARY: ThreadSanitizer' $found | sort | uniq -c >&2
fi
[ "$status" -eq 0 ] || echo "tsan: a test failed (above)" >&2
[ -z "$found" ] && [ "$status" -eq 0 ] || exit 1
echo "tsan: no reports and no failures in $ran tests of ${#tests[@]} programs"
