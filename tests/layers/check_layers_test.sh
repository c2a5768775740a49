#!/usr/bin/env bash
# The layer check passes on the tree and fails, naming file and line, on each kind of wrong-way include
# planted in a copy of it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/scripts/check-layers.py
scratch=$(mktemp -d "${TMPDIR:-/tmp}/keybridge-layers.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

for folder in base wire icdll host gui app doorlock hand member police client encbench virtualdevice; do
  cp -r "$root/$folder" "$scratch/"
done
python3 "$check" "$scratch" || { echo "FAIL: the tree itself does not pass"; exit 1; }

# Each case: file to plant in, the include line, what the report must name.
fails=0
while IFS='|' read -r file include expect; do
  cp "$scratch/$file" "$scratch/$file.orig"
  printf '%s\n' "$include" >>"$scratch/$file"
  if out=$(python3 "$check" "$scratch" 2>&1); then
    echo "FAIL: '$include' in $file passed"; fails=1
  elif ! grep -qF "$expect" <<<"$out"; then
    echo "FAIL: '$include' in $file: expected '$expect' in:"; echo "$out"; fails=1
  fi
  mv "$scratch/$file.orig" "$scratch/$file"
done <<'CASES'
base/DateTime.cpp|#include "host/WriteLog.h"|base/DateTime.cpp:
wire/MessageFramer.cpp|#include "host/ProcessState.h"|wire/MessageFramer.cpp:
host/Listener.cpp|#include "doorlock/IcDoorlockUnit.h"|host/Listener.cpp:
host/Listener.cpp|#include <QString>|Qt header <QString>
hand/HandInterface.cpp|#include "member/MemberFolder.h"|hand/HandInterface.cpp:
hand/gui/HandTestFormUnit.cpp|#include "host/gui/MainFormUnit.h"|only the app layer may include
client/ClientRequest.cpp|#include "host/Listener.h"|client/ClientRequest.cpp:
gui/FormControls.cpp|#include "host/gui/AppImages.h"|gui/FormControls.cpp:
base/StateFiles.cpp|#include <sys/file.h>|system header <sys/file.h>
host/Listener.cpp|#include <poll.h>|host/Listener.cpp:
app/main.cpp|#include <unistd.h>|system header <unistd.h>
icdll/IcdllLibrary.cpp|#include <dlfcn.h>|system header <dlfcn.h>
base/DateTime.h|#  include <pthread.h>|system header <pthread.h>
CASES
python3 "$check" "$scratch" >/dev/null || { echo "FAIL: the restored copy does not pass"; exit 1; }
[ "$fails" -eq 0 ] && echo "check-layers: every planted include was found"
exit "$fails"
