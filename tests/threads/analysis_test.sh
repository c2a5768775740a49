#!/usr/bin/env bash
# Clang's thread-safety analysis holds for the lock patterns of base/ThreadRules.h: the cases compile
# clean, and every access planted among them without its lock is an error on its own line, and nothing
# else is. Usage: analysis_test.sh <clang++>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cxx=${1:?clang++}
cases=$root/tests/threads/AnalysisCases.cpp
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wthread-safety -Werror -I"$root")

"$cxx" "${flags[@]}" "$cases" || { echo "FAIL: the cases do not compile clean"; exit 1; }

if out=$("$cxx" "${flags[@]}" -DPLANTED "$cases" 2>&1); then
  echo "FAIL: the planted accesses compiled"; exit 1
fi
expected=$(grep -n '// planted:' "$cases" | cut -d: -f1 | sort -n | tr '\n' ' ')
found=$(grep -oE "AnalysisCases\.cpp:[0-9]+:[0-9]+: error: .*\[-Werror,-Wthread-safety[a-z-]*\]" <<<"$out" |
  cut -d: -f2 | sort -nu | tr '\n' ' ')
if [ "$expected" != "$found" ]; then
  echo "FAIL: planted on lines $expected, errors on lines $found:"; echo "$out"; exit 1
fi
echo "thread-safety analysis: clean cases pass; planted lines $expected fail"
