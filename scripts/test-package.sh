#!/usr/bin/env bash
# Builds the Debian packages and the Python wheels, checks the packages with
# lintian (no errors), and tests them in a fresh Debian 12 root (debootstrap,
# cached under ~/.cache/kelvomar-tts; needs root or sudo and mount namespaces,
# and is skipped with exit status 77 without them). Usage:
# scripts/test-package.sh (BUILD_DIR: the normal build, default build; the
# package is built in BUILD_DIR-deb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
mkdir -p "$build" && build=$(cd "$build" && pwd)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Without root, or without mount namespaces (a container that grants none),
# the root cannot be run here: skipped, with the reason, before any build.
if [ -n "$SUDO" ] && ! sudo -n true 2>/dev/null; then
  echo "== package: SKIPPED, the Debian root needs root or sudo without a password" >&2
  exit 77
fi
if ! $SUDO bash "$root/tests/package/debian_root.sh" check; then
  echo "== package: SKIPPED, a Debian root cannot run on this machine (above)" >&2
  exit 77
fi

echo "== Debian packages" >&2
BUILD_DIR="$build-deb" bash "$root/scripts/build-deb.sh" >/dev/null
echo "== lintian" >&2
# Warnings and notes are shown; an error fails the stage. (As root lintian
# says it would rather not be; it reads the packages only.)
lint_status=0
lintian --fail-on error "$build-deb"/*.deb >"$build-deb/lintian.log" 2>&1 || lint_status=$?
grep -v -e 'running with root privileges' -e 'spelling-error-in-binary' "$build-deb/lintian.log" >&2 || true
[ "$lint_status" -eq 0 ] || { echo "FAIL: lintian found errors in the packages" >&2; exit 1; }
echo "== Python wheels" >&2
if [ ! -f "$build/bin/libkelvomar-tts.so.1" ]; then
  ort_root=$(bash "$root/scripts/setup.sh" | tail -n 1)
  BUILD_DIR="$build" bash "$root/scripts/build.sh" -DONNXRUNTIME_ROOT="$ort_root"
fi
wheel=$(BUILD_DIR="$build" bash "$root/scripts/build-wheel.sh" "$build/wheel" | tail -n 1)
pure=$(bash "$root/scripts/build-wheel.sh" --pure "$build/wheel-pure" | tail -n 1)
echo "== both installed into a fresh Debian 12 root" >&2
node_modules=$(bash "$root/scripts/setup.sh" --node-modules | tail -n 1)
$SUDO env KELVOMAR_CACHE="${KELVOMAR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvomar-tts}" \
  KELVOMAR_NODE="$(command -v node)" KELVOMAR_NODE_MODULES="$node_modules" \
  bash "$root/tests/package/package_test.sh" "$build-deb" "$wheel" "$pure" "$root" "$build/package-test"
