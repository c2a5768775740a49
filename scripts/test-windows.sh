#!/usr/bin/env bash
# Runs the Windows unit test programs of the 64-bit build under Wine: scripts/test-windows.sh [BUILD]
# (BUILD: build-win-x86_64, made by scripts/build-windows.sh). A throw-away Wine prefix, a limit on every
# wait; exits non-zero on any failure and says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win-x86_64}
bin=$(cd "$build/bin" && pwd) || { echo "test-windows: no $build/bin: run scripts/build-windows.sh" >&2; exit 1; }
programs=(windows_base_test windows_link_test)
for program in "${programs[@]}"; do
  [ -f "$bin/$program.exe" ] || { echo "test-windows: no $bin/$program.exe" >&2; exit 1; }
done

# Debian 12's wine is a wrapper that prefers the 32-bit loader (wine32) when it is installed, which then
# hands 64-bit programs on to wine64; wine64 itself starts them directly.
wine=${WINE64:-}
if [ -z "$wine" ]; then
  for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      wine=$candidate
      break
    fi
  done
fi
[ -n "$wine" ] || { echo "test-windows: no Wine (Debian's wine64 package)" >&2; exit 1; }

export WINEDEBUG=-all
# No .NET or HTML engine in the prefix: the programs need neither, and Wine would try to install them.
export WINEDLLOVERRIDES="mscoree=;mshtml="
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/keybridge-wine.XXXXXX")
cleanup() {
  # The prefix's wineserver lingers a few seconds after the last program: end it before removing its files.
  timeout 30 wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

started=$SECONDS
if ! timeout 300 "$wine" wineboot -i >"$WINEPREFIX.boot.log" 2>&1; then
  cat "$WINEPREFIX.boot.log" >&2
  rm -f "$WINEPREFIX.boot.log"
  echo "test-windows: the Wine prefix could not be made within 300 s" >&2
  exit 1
fi
rm -f "$WINEPREFIX.boot.log"
echo "test-windows: Wine prefix made in $((SECONDS - started))s ($wine)"

# Wine cannot show these: it writes at the end of a file as a seek and then a write, so appends from
# several handles can overlap there (Windows itself appends each write whole).
skipped=OsTest.AppendsFromSeveralOpenFilesNeverTearAnEntry:StateFilesTest.AppendLineFromManyThreadsKeepsEveryLineWhole
echo "test-windows: not run under Wine: ${skipped//:/, }"

status=0
for program in "${programs[@]}"; do
  begun=$SECONDS
  code=0
  # From its own folder, so that the system's search finds ICDLL.dll beside it.
  (cd "$bin" && timeout 600 "$wine" "./$program.exe" --gtest_filter="-$skipped") || code=$?
  if [ "$code" -ne 0 ]; then
    [ "$code" -eq 124 ] && echo "test-windows: $program did not end within 600 s" >&2
    echo "test-windows: $program failed (status $code)" >&2
    status=1
  fi
  echo "test-windows: $program took $((SECONDS - begun))s"
done
echo "test-windows: done after $((SECONDS - started))s"
exit "$status"
