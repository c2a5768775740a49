#!/usr/bin/env bash
# Installs what is missing, builds a Release build of its own in build-package/, makes the Debian package
# keybridge_VERSION_amd64.deb there and shows it, then checks its service units with systemd-analyze
# against a staging install. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
# Ninja for build folders made here (one that exists keeps the generator it was made with).
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}

build=${KEYBRIDGE_PACKAGE_BUILD:-$root/build-package}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEYBRIDGE_TESTS=OFF -DKEYBRIDGE_BENCH=OFF >/dev/null
cmake --build "$build" -j"${KEYBRIDGE_JOBS:-$(nproc)}"
rm -f "$build"/keybridge_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/keybridge_*.deb)
echo "package: $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

# The units as the package installs them, checked in a staging root that holds the package's files and
# systemd's own units (for the targets every service depends on). Warnings count as errors.
stage=$(mktemp -d "${TMPDIR:-/tmp}/keybridge-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
dpkg-deb --extract "$deb" "$stage"
mkdir -p "$stage/usr/lib/systemd/system"
cp -rn /usr/lib/systemd/system/. "$stage/usr/lib/systemd/system/"
for unit in keybridge@desk1.service keybridge-encoder-host@desk1.service; do
  systemd-analyze verify --recursive-errors=yes --man=no --root="$stage" "$unit"
  echo "package: systemd-analyze verify $unit: no findings"
done
