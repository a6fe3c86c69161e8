#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the normal
# build, the Debian package and the wheels in a fresh Debian 12 root, then the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# Windows cross-build and its tests under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
# Absolute: the Python step runs from inside it.
mkdir -p "$build" && build=$(cd "$build" && pwd)
jobs=$(nproc)

echo "== build" >&2
BUILD_DIR="$build" bash "$root/scripts/build.sh" -DKELVOMAR_WERROR=ON

echo "== tests" >&2
ctest --test-dir "$build" --output-on-failure -j"$jobs"

echo "== Python binding (pip install ./python into a venv, then pytest)" >&2
venv="$build/python-venv"
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv" >&2
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-deps \
  --force-reinstall "$root/python" >&2
# From the build tree, so the installed package is what gets imported.
(cd "$build" && KELVOMAR_TTS_LIBRARY="$build/bin/libkelvomar-tts.so.1" \
  "$venv/bin/python" -m pytest -p no:cacheprovider -q "$root/python/tests")

echo "== packages (Debian package and wheels, in a fresh Debian 12 root)" >&2
BUILD_DIR="$build" bash "$root/scripts/test-package.sh"

echo "== sanitizer build (ASan + UBSan)" >&2
# Without -Werror: GCC's flow analysis under -fsanitize=address reports
# maybe-uninitialized inside the standard library's own headers. The normal
# build above already holds the code to zero warnings.
BUILD_DIR="$build-asan" bash "$root/scripts/build.sh" -DKELVOMAR_WERROR=OFF -DKELVOMAR_SANITIZE=ON

echo "== tests under sanitizers" >&2
# The full unwinder on every allocation lets the leak rules for espeak-ng reach
# our frames beneath its frame-pointer-less code (see lsan.supp); 16 frames
# cover the deepest of them with room to spare and keep its cost down.
asan_options="abort_on_error=1:strict_string_checks=1"
ASAN_OPTIONS="$asan_options:detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=16" \
LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir "$build-asan" --output-on-failure -j"$jobs" -E '^http_service_under_load$'
# The load test times the service's stop up to its exit, which here would also
# time the exit-time leak check and the full unwinder; it runs on its own with
# address and undefined-behaviour checks only (every other test checks leaks).
ASAN_OPTIONS="$asan_options:detect_leaks=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir "$build-asan" --output-on-failure -R '^http_service_under_load$'

echo "== Windows (mingw-w64 cross-build, tests under wine)" >&2
BUILD_DIR="$build" bash "$root/scripts/test-windows.sh"
