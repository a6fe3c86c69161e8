#!/usr/bin/env bash
# Builds the Debian package and the Python wheels, and tests them in a fresh
# Debian 12 root (debootstrap, cached under ~/.cache/kelvomar-tts; needs root
# or sudo). Usage: scripts/test-package.sh (BUILD_DIR: the normal build,
# default build; the package is built in BUILD_DIR-deb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
mkdir -p "$build" && build=$(cd "$build" && pwd)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "== Debian package" >&2
deb=$(BUILD_DIR="$build-deb" bash "$root/scripts/build-deb.sh" | tail -n 1)
echo "== Python wheels" >&2
if [ ! -f "$build/bin/libkelvomar-tts.so.1" ]; then
  ort_root=$(bash "$root/scripts/setup.sh" | tail -n 1)
  BUILD_DIR="$build" bash "$root/scripts/build.sh" -DONNXRUNTIME_ROOT="$ort_root"
fi
wheel=$(BUILD_DIR="$build" bash "$root/scripts/build-wheel.sh" "$build/wheel" | tail -n 1)
pure=$(bash "$root/scripts/build-wheel.sh" --pure "$build/wheel-pure" | tail -n 1)
echo "== both installed into a fresh Debian 12 root" >&2
$SUDO env KELVOMAR_CACHE="${KELVOMAR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvomar-tts}" \
  bash "$root/tests/package/package_test.sh" "$deb" "$wheel" "$pure" "$root" "$build/package-test"
